#!/usr/bin/env python3
"""Checks the Flatpak manifest without building it.

flatpak-builder must read it; every permission carries the comment that says why it is there;
every archive is named by a sha256, and where scripts/setup-deps.sh has fetched it the digest is
the archive's (a new version there with the old digest here fails); the desktop entry and the
AppStream data the launcher installs pass their validators.

Usage: manifest_test.py MANIFEST METAINFO DESKTOP
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(*cmd):
    # flatpak-builder leaves its state folder in the current one: a scratch folder, not the clone.
    with tempfile.TemporaryDirectory() as scratch:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120, cwd=scratch)


def main():
    manifest, metainfo, desktop = (os.path.abspath(a) for a in sys.argv[1:4])
    r = run("flatpak-builder", "--show-manifest", manifest)
    if r.returncode != 0:
        fail("flatpak-builder cannot read the manifest: " + r.stderr.strip())
        return
    m = json.loads(r.stdout)
    if m.get("id", m.get("app-id")) != "net.vantorell.Launcher":
        fail("application id: %r" % m.get("id"))
    if (m.get("runtime"), m.get("runtime-version"), m.get("sdk")) != (
            "org.freedesktop.Platform", "25.08", "org.freedesktop.Sdk"):
        fail("runtime: %r %r %r" % (m.get("runtime"), m.get("runtime-version"), m.get("sdk")))

    # Each permission follows a comment, or a permission of the same kind (--filesystem=A,
    # --filesystem=B) under one comment.
    lines = open(manifest, encoding="utf-8").read().splitlines()
    start = lines.index("finish-args:")
    previous = ""
    for line in lines[start + 1:]:
        s = line.strip()
        if not line.startswith(" "):
            break
        kind = s.split("=")[0]
        if s.startswith("- --") and not (previous.startswith("#") or previous.split("=")[0] == kind):
            fail("no comment says why: " + s)
        if s:
            previous = s
    if "--device=input" in m.get("finish-args", []):
        fail("--device=input: Flatpak 1.14 refuses it")

    cache = os.environ.get("VANTORELL_DEPS_CACHE", os.path.expanduser("~/.cache/vantorell-deps"))
    here = os.path.dirname(os.path.abspath(manifest))
    for module in m.get("modules", []):
        for src in module.get("sources", []):
            if src.get("type") != "archive":
                continue
            if len(src.get("sha256", "")) != 64:
                fail("%s: an archive without its sha256" % module["name"])
                continue
            name = os.path.basename(src.get("path", src.get("url", "")))
            for candidate in (os.path.join(here, src.get("path", "")), os.path.join(cache, "src", name)):
                if src.get("path") and os.path.isfile(candidate):
                    with open(candidate, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    if digest != src["sha256"]:
                        fail("%s: %s has sha256 %s, the manifest says %s" %
                             (module["name"], candidate, digest, src["sha256"]))
                    break

    r = run("appstreamcli", "validate", "--no-net", metainfo)
    if r.returncode != 0:
        fail("appstreamcli: " + (r.stdout + r.stderr).strip())
    r = run("desktop-file-validate", desktop)
    if r.returncode != 0 or r.stdout.strip():
        fail("desktop-file-validate: " + (r.stdout + r.stderr).strip())


main()
sys.exit(1 if failures else 0)
