#!/usr/bin/env bash
# Makes the certificates of the TLS tests in FOLDER, with openssl:
#   bash tests/tls/make_certificates.sh FOLDER
# - ca.pem: a CA, which signs server.pem (for 127.0.0.1, ::1 and localhost),
#   rack8.pem (for rack8 alone) and expired.pem (for 127.0.0.1, valid in 2020
#   up to 2020-11-30);
# - selfsigned.pem: a server certificate for 127.0.0.1 that signs itself;
# - client.pem: the client's, self-signed as gtlssh-keygen makes them, RSA
#   (Wine's Schannel takes no other client key), common name vmtr-client,
#   also as client.pfx (no password), and in ser2net's form of allowed
#   certificates, auth/vmtr-client/allowed_certs;
# - stranger.pem: another self-signed vmtr-client certificate that ser2net
#   does not allow; client-ec.pem (and .pfx): an EC client certificate.
# Each certificate's key beside it (NAME.key).
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
rsa=(-newkey rsa:2048 -nodes)
q=(-batch)

openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=vmtr test CA" \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null

# A certificate of the CA's: NAME SUBJECT_ALT_NAMES [openssl ca's dates]
signed() {
  local name=$1 names=$2
  shift 2
  openssl req -new "${ec[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'basicConstraints=CA:false\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$names" >"$name.ext"
  if [ $# -eq 0 ]; then
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
      -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  else
    # Dates of its own: openssl ca, with a database of its own.
    mkdir -p ca-db
    : >ca-db/index.txt
    [ -f ca-db/serial ] || echo 1000 >ca-db/serial
    cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = $PWD/ca-db
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
CNF
    openssl ca "${q[@]}" -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -in "$name.csr" -out "$name.pem" \
      -extfile "$name.ext" -notext "$@" 2>/dev/null
  fi
  rm -f "$name.csr" "$name.ext"
}
signed server "IP:127.0.0.1,IP:::1,DNS:localhost"
signed rack8 "DNS:rack8"
signed expired "IP:127.0.0.1,IP:::1" -startdate 20200101000000Z -enddate 20201130000000Z

openssl req -x509 "${ec[@]}" -keyout selfsigned.key -out selfsigned.pem -days 3650 -subj "/CN=selfsigned" \
  -addext subjectAltName=IP:127.0.0.1,IP:::1 2>/dev/null

# Wine's import of a PFX file fails for an RSA key whose private exponent is
# a byte shorter than the modulus (about one key in eleven; "GnuTLS error:
# The scanning of a large integer has failed"), which Windows takes: the
# client key is made anew until it is one that Wine takes too.
exponent_full_length() {  # KEY: the private exponent, without a leading 00, as long as the modulus
  local d
  d=$(openssl rsa -in "$1" -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER |
    awk '/INTEGER/ { if (++n == 4) { sub(/.*:/, ""); sub(/^00/, ""); print } }')
  [ ${#d} -eq 512 ]
}
for _ in $(seq 50); do
  openssl req -x509 "${rsa[@]}" -keyout client.key -out client.pem -days 3650 -subj "/CN=vmtr-client" 2>/dev/null
  exponent_full_length client.key && break
done
exponent_full_length client.key || { echo "make_certificates: no RSA client key in 50 tries that Wine takes" >&2; exit 1; }
# Without a password, in the ciphers Windows 7 reads.
openssl pkcs12 -export -in client.pem -inkey client.key -out client.pfx -passout pass: \
  -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1
openssl req -x509 "${rsa[@]}" -keyout stranger.key -out stranger.pem -days 3650 -subj "/CN=vmtr-client" 2>/dev/null
openssl req -x509 "${ec[@]}" -keyout client-ec.key -out client-ec.pem -days 3650 -subj "/CN=vmtr-client" 2>/dev/null
openssl pkcs12 -export -in client-ec.pem -inkey client-ec.key -out client-ec.pfx -passout pass: \
  -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1

mkdir -p auth/vmtr-client/allowed_certs
cp client.pem client-ec.pem auth/vmtr-client/allowed_certs/
openssl rehash auth/vmtr-client/allowed_certs
