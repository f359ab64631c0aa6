// The build's choice of the libraries loaded first (tools/early_libraries.py), on small real
// libraries compiled for the test: one that binds many of its own symbols qualifies, the heavier
// first; one that binds few does not; one that exports a name another library exports does not,
// however heavy, since loading it first would change which definition that name binds to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A library source exporting `count` objects named PREFIX_i and a table of their addresses:
// each entry is a relocation against one of the library's own symbols.
std::string own_symbols(const std::string& prefix, int count, const std::string& extra = "") {
  std::string source = extra;
  for (int i = 0; i < count; ++i) source += "int " + prefix + "_" + std::to_string(i) + " = 1;\n";
  source += "int* " + prefix + "_table[] = {";
  for (int i = 0; i < count; ++i) source += "&" + prefix + "_" + std::to_string(i) + ",";
  return source + "};\n";
}

class EarlyLibrariesTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velto-early-libraries-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Compiles `source` into DIR/NAME, linked against the libraries in `needed` (names without
  // "lib" and ".so").
  void library(const std::string& name, const std::string& source, const std::string& needed = "") {
    auto file = dir_ / (name + ".c");
    std::ofstream(file) << source;
    std::string command = std::string(VELTO_C_COMPILER) + " -shared -fPIC -o " +
                          (dir_ / ("lib" + name + ".so")).string() + " " + file.string() + " -L" +
                          dir_.string() + " -Wl,-rpath," + dir_.string() + " -Wl,--no-as-needed " +
                          needed;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string choose(const std::string& arguments) {
    std::string command = "python3 " + std::string(VELTO_EARLY_LIBRARIES_TOOL) + " " + arguments;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run the tool";
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    int status = ::pclose(pipe);
    if (status != 0) out += "exit status " + std::to_string(status);
    return out;
  }

  fs::path dir_;
};

TEST_F(EarlyLibrariesTool, ChoosesTheHeavySelfBindersThatShareNoExport) {
  library("heavy", own_symbols("heavy", 600));
  library("heavier", own_symbols("heavier", 900));
  library("light", own_symbols("light", 5));
  // As heavy as the others, but exporting a name that another library exports too.
  library("clash", own_symbols("clash", 800, "int shared_name = 2;\n"));
  library("other", "int shared_name = 3;\n");
  library("root", "int root_value;\n", "-lheavy -lheavier -llight -lclash -lother");
  auto root = (dir_ / "libroot.so").string();
  std::string expected = "libheavier.so " + (dir_ / "libheavier.so").string() + "\n" +
                         "libheavy.so " + (dir_ / "libheavy.so").string() + "\n";
  // The C library binds a few dozen of its own: the threshold leaves it out.
  EXPECT_EQ(choose("--min-relocations 500 " + root), expected);
  // Above every library's count: none.
  EXPECT_EQ(choose("--min-relocations 5000 " + root), "");
}

TEST_F(EarlyLibrariesTool, NamesNothingWhenAFileCannotBeRead) {
  std::ofstream(dir_ / "libbroken.so") << "not an ELF file";
  EXPECT_EQ(choose("--min-relocations 1 " + (dir_ / "libbroken.so").string() + " 2>/dev/null"), "");
}

}  // namespace
