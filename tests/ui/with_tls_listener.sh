#!/usr/bin/env bash
# Runs a command beside a TLS listener on 127.0.0.1 with a self-signed certificate
# made here; the command finds its port in QRVNE_TEST_TLS_PORT.
set -uo pipefail
scratch=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" >/dev/null 2>&1 || exit 1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  </dev/null >"$scratch/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
QRVNE_TEST_TLS_PORT=$port "$@"
