#!/usr/bin/env bash
# Runs a command in a private mount namespace in which a fresh test CA is
# trusted system-wide and made-up host names resolve as given.
#
#   with-test-tls.sh [--net] "127.0.0.1 kelo.test other.test" ["::1 v6.test"] -- command args...
#
# Each entry is a hosts(5) line; every name in them gets into the server
# certificate. Inside, /etc/ssl/certs/ca-certificates.crt is the system bundle
# plus the test CA and /etc/hosts the system file plus the entries, so libcurl
# and WebKit trust the test server with no override in the program.
# --net also gives the command a network namespace of its own (loopback only),
# so it may bind port 443 without meeting anyone else's server.
#
# The command sees KELO_TEST_TLS_DIR (ca.pem, server.pem, server.key, and
# untrusted.pem/untrusted.key: a self-signed pair for the same names) and
# KELO_TEST_TLS_HOSTS (the entries). Without root it runs the command unchanged
# and sets neither, so tests can skip.
set -euo pipefail

net=0
entries=()
while [ $# -gt 0 ]; do
  case "$1" in
    --net) net=1; shift ;;
    --) shift; break ;;
    *) entries+=("$1"); shift ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--net] \"<ip> <host>...\"... -- command [args...]" >&2
  exit 2
fi

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "with-test-tls: not root; running without the test CA" >&2
  exec "$@"
fi

dir="$(mktemp -d /tmp/kelo-test-tls.XXXXXX)"
trap 'rm -rf "$dir"' EXIT

names=()
for e in "${entries[@]}"; do
  read -r -a words <<<"$e"
  names+=("${words[@]:1}")
done
san="IP:127.0.0.1,IP:::1"
for n in "${names[@]}"; do san="$san,DNS:$n"; done

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Kelo Test CA $$" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=${names[0]:-localhost}" \
  -keyout "$dir/server.key" -out "$dir/server.csr" >/dev/null 2>&1
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "$san" >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" >/dev/null 2>&1
# A certificate for the same names that no one trusts, for negative tests.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=${names[0]:-localhost}" \
  -addext "subjectAltName=$san" -keyout "$dir/untrusted.key" -out "$dir/untrusted.pem" >/dev/null 2>&1
rm -f "$dir/ca.key" "$dir/server.csr" "$dir/server.ext" "$dir"/*.srl
chmod 644 "$dir"/*.pem "$dir"/*.key

cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$dir/bundle.crt"
{ cat /etc/hosts; echo; for e in "${entries[@]}"; do echo "$e"; done; } >"$dir/hosts"

export KELO_TEST_TLS_DIR="$dir"
export KELO_TEST_TLS_HOSTS="${entries[*]}"
flags=(--mount)
[ "$net" -eq 1 ] && flags+=(--net)
set +e
unshare "${flags[@]}" -- /bin/sh -c '
  set -e
  mount --bind "$KELO_TEST_TLS_DIR/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  mount --bind "$KELO_TEST_TLS_DIR/hosts" /etc/hosts
  if [ "$0" = 1 ]; then ip link set lo up; fi
  exec "$@"' "$net" "$@"
rc=$?
exit $rc
