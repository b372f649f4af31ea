#!/usr/bin/env python3
"""A fake internet gateway on 127.0.0.1 for the UPnP tests: a root description and the
SOAP actions the port mapping uses. It runs the command given after it with the
gateway's address in QRVNE_FAKE_GATEWAY and ends with the command's exit code.

Each mode is a path prefix: /ok/ maps on lease 86400 (lease 0 refused), /noext/ the
same without an external address, /refuse/ refuses every lease. GET /log answers the
actions seen, one a line."""
import http.server
import os
import re
import subprocess
import sys
import threading

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
ROOT = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<URLBase>http://127.0.0.1:{port}/</URLBase>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>fake gateway</friendlyName>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/{mode}/common</controlURL>
<eventSubURL>/{mode}/common-events</eventSubURL>
<SCPDURL>/{mode}/common.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>{service}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/{mode}/ctl</controlURL>
<eventSubURL>/{mode}/events</eventSubURL>
<SCPDURL>/{mode}/scpd.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""
ENVELOPE = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>{body}</s:Body></s:Envelope>')
FAULT = ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
         '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>{code}</errorCode>'
         '<errorDescription>refused</errorDescription></UPnPError></detail></s:Fault>')
REFUSED_CODE = 718

log = []
lock = threading.Lock()


class Gateway(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/log":
            with lock:
                self.answer(200, "".join(line + "\n" for line in log))
            return
        match = re.match(r"^/(\w+)/rootDesc\.xml$", self.path)
        if not match:
            self.answer(404, "")
            return
        self.answer(200, ROOT.format(port=self.server.server_port, mode=match.group(1), service=SERVICE))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode(errors="replace")
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        mode = self.path.split("/")[1]
        lease = re.search(r"<NewLeaseDuration>(\d*)</NewLeaseDuration>", body)
        port = re.search(r"<NewExternalPort>(\d*)</NewExternalPort>", body)
        with lock:
            log.append(" ".join(x for x in [mode, action, port.group(1) if port else "", lease.group(1) if lease else ""] if x))
        if action == "GetExternalIPAddress":
            address = "" if mode == "noext" else "203.0.113.7"
            out = "<NewExternalIPAddress>%s</NewExternalIPAddress>" % address
            self.answer(200, ENVELOPE.format(body='<u:GetExternalIPAddressResponse xmlns:u="%s">%s'
                                                  '</u:GetExternalIPAddressResponse>' % (SERVICE, out)))
        elif action == "AddPortMapping":
            if mode == "refuse" or (lease and lease.group(1) == "0"):
                self.answer(500, ENVELOPE.format(body=FAULT.format(code=REFUSED_CODE)))
            else:
                self.answer(200, ENVELOPE.format(body='<u:AddPortMappingResponse xmlns:u="%s"/>' % SERVICE))
        elif action == "DeletePortMapping":
            self.answer(200, ENVELOPE.format(body='<u:DeletePortMappingResponse xmlns:u="%s"/>' % SERVICE))
        else:
            self.answer(500, ENVELOPE.format(body=FAULT.format(code=401)))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gateway)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, QRVNE_FAKE_GATEWAY="127.0.0.1:%d" % server.server_port)
    code = subprocess.call(sys.argv[1:], env=env)
    server.shutdown()
    return code


if __name__ == "__main__":
    sys.exit(main())
