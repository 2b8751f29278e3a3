#!/usr/bin/python3
"""A minimal UPnP Internet gateway device on loopback for what miniupnpd cannot be made to do:
refuse leased mappings (error 725), report a private WAN address, or say it is not connected.
Only its description and SOAP control are served; no SSDP (clients use its root description
address directly).

Usage: fake_igd.py [--external-ip IP] [--permanent-only] [--not-connected]
Prints "LISTEN <port>", then one line per port-mapping action:
  ADD <external port> <internal client>:<internal port> lease <seconds> -> ok|<error code>
  DELETE <external port> -> ok|<error code>
"""

import argparse
import http.server
import re
import sys

ROOT_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test gateway</friendlyName>
<UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000002</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000003</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"


def envelope(body):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' + body +
            '</s:Body></s:Envelope>\r\n')


def answer(action, fields):
    inner = "".join(f"<{k}>{v}</{k}>" for k, v in fields.items())
    return 200, envelope(f'<u:{action}Response xmlns:u="{SERVICE}">{inner}</u:{action}Response>')


def fault(code, text):
    return 500, envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                         '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
                         f'<errorCode>{code}</errorCode><errorDescription>{text}</errorDescription>'
                         '</UPnPError></detail></s:Fault>')


def say(*parts):
    print(*parts, flush=True)


class Gateway:
    def __init__(self, opts):
        self.opts = opts
        self.mappings = {}  # external port -> (client, internal port, lease)

    def act(self, action, args):
        if action == "GetStatusInfo":
            status = "Disconnected" if self.opts.not_connected else "Connected"
            return answer(action, {"NewConnectionStatus": status, "NewLastConnectionError": "ERROR_NONE",
                                   "NewUptime": "100"})
        if action == "GetExternalIPAddress":
            return answer(action, {"NewExternalIPAddress": self.opts.external_ip})
        if action == "GetSpecificPortMappingEntry":
            m = self.mappings.get(args.get("NewExternalPort"))
            if m is None:
                return fault(714, "NoSuchEntryInArray")
            return answer(action, {"NewInternalPort": m[1], "NewInternalClient": m[0], "NewEnabled": "1",
                                   "NewPortMappingDescription": "x", "NewLeaseDuration": m[2]})
        if action == "AddPortMapping":
            ext, lease = args.get("NewExternalPort"), args.get("NewLeaseDuration", "0")
            line = f"ADD {ext} {args.get('NewInternalClient')}:{args.get('NewInternalPort')} lease {lease} ->"
            if self.opts.permanent_only and lease != "0":
                say(line, 725)
                return fault(725, "OnlyPermanentLeasesSupported")
            self.mappings[ext] = (args.get("NewInternalClient"), args.get("NewInternalPort"), lease)
            say(line, "ok")
            return answer(action, {})
        if action == "DeletePortMapping":
            ext = args.get("NewExternalPort")
            if self.mappings.pop(ext, None) is None:
                say(f"DELETE {ext} -> 714")
                return fault(714, "NoSuchEntryInArray")
            say(f"DELETE {ext} -> ok")
            return answer(action, {})
        return fault(401, "Invalid Action")


class Handler(http.server.BaseHTTPRequestHandler):
    gateway = None

    def log_message(self, *args):
        pass

    def reply(self, code, text, ctype):
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, ROOT_DESC, 'text/xml; charset="utf-8"')
        else:
            self.reply(404, "", "text/plain")

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 65536)
        body = self.rfile.read(length).decode(errors="replace")
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        args = dict(re.findall(r"<(New\w+)>([^<]*)</\1>", body))
        code, text = self.gateway.act(action, args)
        self.reply(code, text, 'text/xml; charset="utf-8"')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--external-ip", default="11.0.0.2")
    ap.add_argument("--permanent-only", action="store_true")
    ap.add_argument("--not-connected", action="store_true")
    opts = ap.parse_args()
    Handler.gateway = Gateway(opts)
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    say("LISTEN", server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
