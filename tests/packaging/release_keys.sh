# Sourced by the release tests: throw-away OpenPGP keys made at test time.
#
# make_gpg_key GNUPGHOME NAME: a new RSA signing key without passphrase in its own keyring;
# prints its fingerprint.
make_gpg_key() {
  local home=$1 name=$2
  mkdir -p "$home"
  chmod 700 "$home"
  GNUPGHOME=$home gpg --batch --no-tty --quiet --passphrase '' --quick-gen-key "$name <release@velto.invalid>" \
    rsa3072 sign never >/dev/null 2>&1 && GNUPGHOME=$home gpg --batch --quiet --check-trustdb 2>/dev/null
  GNUPGHOME=$home gpg --batch --list-secret-keys --with-colons | awk -F: '$1 == "fpr" { print $10; exit }'
}
