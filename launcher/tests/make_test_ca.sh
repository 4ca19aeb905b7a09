#!/bin/sh
# Makes the test certificate authority and two server certificates it signs,
# for HTTPS tests on loopback: usage make_test_ca.sh OUTPUT_DIR
#   ca.pem                      the test CA (trusted only by test builds)
#   localhost.pem/.key          a server certificate for 127.0.0.1 and localhost
#   other-host.pem/.key         a server certificate for another host name only
set -eu
out=$1
mkdir -p "$out"
cd "$out"
days=3650

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days $days \
  -subj "/CN=talvoren test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

issue() {  # name subject-alt-names
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=$1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue localhost "IP:127.0.0.1,DNS:localhost"
issue other-host "DNS:other-host.talvoren.test"
