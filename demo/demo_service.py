#!/usr/bin/env python3
"""Sets up the demo on a running test service: builds the demo MSI, serves it
slowly enough to watch, and publishes a manifest that offers it.

  demo_service.py FILES_DIR VERSION
Prints the package path. Needs the service's environment (QX_TEST_URL, ...).
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    files, version = sys.argv[1], sys.argv[2]
    os.makedirs(files, exist_ok=True)
    # A payload of incompressible bytes makes a package of a few MiB, so the
    # progress window has something to show.
    with open(os.path.join(files, "payload.txt"), "wb") as f:
        f.write(("Quarix Meeting Notes VDI Plugin %s\n" % version).encode())
    with open(os.path.join(files, "filler.bin"), "wb") as f:
        f.write(os.urandom(3 * 1024 * 1024))
    msi = os.path.join(files, "quarix-vdi-plugin.msi")
    wxs = os.path.join(HERE, "demo_package.wxs")
    subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + version, "-o", msi, wxs], cwd=files, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = open(msi, "rb").read()
    url = (os.environ["QX_TEST_URL"] + "/downloads/quarix-vdi-plugin.msi"
           "?file=quarix-vdi-plugin.msi&chunk_delay=100")
    app = {"platform": "win32", "appVersion": version, "appName": "Quarix Meeting Notes VDI Plugin",
           "architecture": "x64", "msiDownloadUrl": url, "msiSize": len(data),
           "msiSha512": base64.b64encode(hashlib.sha512(data).digest()).decode()}
    manifest = {"title": "Quarix", "type": "supported", "apps": [app]}
    route = json.dumps({"status": 200, "headers": {"Content-Type": "application/json"},
                        "body": json.dumps(manifest)})
    request = urllib.request.Request(
        os.environ["QX_TEST_PLAIN_URL"] + "/__route?path=/api/v3/getDesktopInstallerManifest",
        data=route.encode(), method="POST")
    urllib.request.urlopen(request).read()
    print(msi)


if __name__ == "__main__":
    main()
