#include "shell/json_reader.h"

#include <vector>

namespace shell {
namespace {

using nlohmann::json;

// Builds the tree from the parser's events with an explicit stack of open containers.
class BoundedTreeBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit BoundedTreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool too_deep() const { return too_deep_; }
  json take_root() { return std::move(root_); }

 private:
  // Places a finished value in the innermost open container (or as the root); answers where.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    // Pointers in open_ stay valid although push_back can move an array's elements: a parent gains
    // nothing while one of its children is open, and closed children have left the stack.
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key overwrites the earlier value: {"a":1,"a":2} ends with a = 2.
    auto& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    // With a limit of 2, [[1]] passes and the third bracket of [[[1]]] stops the parse.
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  json root_;
  std::vector<json*> open_;
  std::string key_;
  bool too_deep_ = false;
};

}  // namespace

std::expected<json, JsonReadError> read_json(std::string_view text, std::size_t max_depth) {
  BoundedTreeBuilder builder(max_depth);
  bool complete = json::sax_parse(text, &builder);
  if (builder.too_deep())
    return std::unexpected(
        JsonReadError{true, "nested deeper than " + std::to_string(max_depth) + " levels"});
  if (!complete) return std::unexpected(JsonReadError{false, "not JSON"});
  return builder.take_root();
}

}  // namespace shell
