#!/usr/bin/env python3
"""Tries the release archives and packages the way the people handed them do.

  shipped.py run-archive ARCHIVE [--launcher wine] --version V --assets DIR
      Unpacks ARCHIVE (.zip or .tar.gz) into an empty folder, checks its
      SHA256SUMS, and runs the kel-host found there with nothing but a free
      port and a fresh state folder: it must find the plug-in and the texts
      beside itself, list them, accept one and quit when the other is
      declined.
  shipped.py run-deb DEB --version V --assets DIR
      The same with the files of the Debian package (dpkg-deb -x) in an
      empty root: the installed bin/kel-host must find lib/kel-host/ and
      share/kel-host/assets/.
  shipped.py debug-links ARCHIVE SYMBOLS --objcopy OBJCOPY
      Every shipped binary carries no debug information of its own and a GNU
      debug link naming a file of SYMBOLS with the same CRC.
  shipped.py check-dll ZIP --objdump OBJDUMP --windres WINDRES --version V
             --cmake CMAKE --check-pe check_pe_file.cmake
      The DLL of ZIP exports only the entry point and imports only Windows'
      DLLs, and the DLL's and kel-host.exe's version resources carry V.

ASSETS is the source folder of the example texts, which the listed
agreements must match.
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import urllib.error
import urllib.request
import zipfile
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from kel_host_process import Failure, HostProcess, expect  # noqa: E402

AGREEMENTS = "/kel-license-agreement/v1/agreements"
ALL_AGREEMENTS = "/kel-license-agreement/v1/all-agreements"
DLL = "hsp-be-kel-license-agreement.dll"
API_VERSION = "18.0.0"
def unpack(archive, into):
    """The archive's files in `into`; returns the single top folder."""
    archive = pathlib.Path(archive)
    if archive.name.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
            # zipfile drops the modes; the archive's own say what is a program.
            for info in z.infolist():
                mode = (info.external_attr >> 16) & 0o777
                if mode:
                    os.chmod(os.path.join(into, info.filename), mode)
    else:
        with tarfile.open(archive) as t:
            t.extractall(into)
    tops = os.listdir(into)
    expect(len(tops) == 1, f"{archive.name}: expected one top folder, found {tops}")
    return pathlib.Path(into) / tops[0]


def check_sums(top):
    sums = (top / "SHA256SUMS").read_text()
    listed = {}
    for line in sums.splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    present = sorted(p.relative_to(top).as_posix() for p in top.rglob("*")
                     if p.is_file() and p.name != "SHA256SUMS")
    expect(sorted(listed) == present,
           f"SHA256SUMS lists {sorted(listed)}, the folder holds {present}")
    for name, digest in listed.items():
        actual = hashlib.sha256((top / name).read_bytes()).hexdigest()
        expect(actual == digest, f"SHA256SUMS: {name} is {actual}, listed as {digest}")


def request(port, token, method, path):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                 data=None,
                                 headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(req, timeout=60) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8")


def listed(port, token, path):
    status, body = request(port, token, "GET", path)
    expect(status == 200, f"GET {path}: {status} {body}")
    return [(a["id"], a["licenseType"], a["text"]) for a in json.loads(body)]


def drive(command, cwd, state, version, assets, plugin_dir, assets_dir):
    """Lists, accepts and declines through the host that `command` starts."""
    eula = (pathlib.Path(assets) / "eula.txt").read_text()
    tou = (pathlib.Path(assets) / "tou.txt").read_text()
    host = HostProcess(command + ["--listen", "127.0.0.1:0", "--state-dir", state], cwd)
    try:
        port, token = host.wait_listening()
        expect(listed(port, token, AGREEMENTS) == [("1", "Eula", eula), ("2", "TermsOfUse", tou)],
               "the pending agreements are not the example texts")
        expect(len(listed(port, token, ALL_AGREEMENTS)) == 2, "not two agreements in all")
        status, body = request(port, token, "POST", AGREEMENTS + "/1/accept")
        expect(status == 204, f"accept: {status} {body}")
        expect(listed(port, token, AGREEMENTS) == [("2", "TermsOfUse", tou)],
               "the accepted agreement is still pending")
        settings = (pathlib.Path(state) / "install-settings.json").read_text()
        digest = hashlib.md5(eula.encode("utf-8")).hexdigest().upper()
        expect(digest in settings, f"the acceptance of {digest} is not in {settings}")
        status, body = request(port, token, "POST", AGREEMENTS + "/2/decline")
        expect(status == 204, f"decline: {status} {body}")
        code = host.wait(60)
        expect(code == 0, f"kel-host did not end with 0 after the decline but {code}")
        log = "\n".join(host.err)
        expect("Declined TermsOfUse agreement." in log, "no decline in the log")
        # The host puts the plug-in's short name before each of its lines.
        expect(re.search(rf"OKAY +(kel-license-agreement: )?kel-license-agreement "
                         rf"{re.escape(version)}$", log, re.M) is not None,
               f"the plug-in's log line does not name {version}")
        loaded = re.search(r"loaded kel-license-agreement \(plug-in API [0-9.]+\) from (.+)", log)
        expect(loaded is not None, "no load line in the log")
        expect(os.path.normpath(os.path.dirname(to_posix(loaded.group(1)))) == plugin_dir,
               f"the plug-in came from {loaded.group(1)}, not from {plugin_dir}")
        seen_assets = re.search(r"assets in (.+)", log)
        expect(seen_assets is not None and
               os.path.normpath(to_posix(seen_assets.group(1))) == assets_dir,
               f"the assets did not come from {assets_dir}")
    except Failure as failure:
        raise Failure(f"{failure}\n{host.log()}")
    finally:
        host.kill()


def to_posix(path):
    """A path the host printed; under Wine a Windows path of the Z: drive."""
    if re.match(r"^[A-Za-z]:\\", path):
        return path[2:].replace("\\", "/")
    return path


def check_version_text(command, version):
    out = subprocess.run(command + ["--version"], capture_output=True, text=True, timeout=120)
    expected = f"kel-host {version} (plug-in API {API_VERSION} offered)"
    expect(out.returncode == 0 and out.stdout.strip() == expected,
           f"--version printed {out.stdout!r}, expected {expected!r}")


def run_archive(args):
    with tempfile.TemporaryDirectory() as work:
        top = unpack(args.archive, os.path.join(work, "unpacked"))
        check_sums(top)
        state = os.path.join(work, "state")
        programs = [p for p in ("kel-host.exe", "kel-host") if (top / p).is_file()]
        expect(len(programs) == 1, f"no kel-host in {args.archive}")
        command = ([args.launcher] if args.launcher else []) + [str(top / programs[0])]
        check_version_text(command, args.version)
        # From another folder, so that the host finds its files by its own place.
        drive(command, work, state, args.version, args.assets, os.path.normpath(str(top)),
              os.path.normpath(str(top / "assets")))


def run_deb(args):
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", args.deb, root], check=True)
        host = os.path.join(root, "usr", "bin", "kel-host")
        expect(os.access(host, os.X_OK), "the package installs no usr/bin/kel-host")
        check_version_text([host], args.version)
        drive([host], work, os.path.join(work, "state"), args.version, args.assets,
              os.path.join(root, "usr", "lib", "kel-host"),
              os.path.join(root, "usr", "share", "kel-host", "assets"))


def read_debug_link(objcopy, binary, work):
    out = os.path.join(work, "link")
    subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={out}", binary, binary + ".tmp"],
                   check=True, capture_output=True)
    os.remove(binary + ".tmp")
    data = pathlib.Path(out).read_bytes()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def unpack_any(path, into):
    if path.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", path, into], check=True)
        return pathlib.Path(into)
    return unpack(path, into)


def debug_links(args):
    with tempfile.TemporaryDirectory() as work:
        shipped = unpack_any(args.archive, os.path.join(work, "files"))
        symbols = unpack_any(args.symbols, os.path.join(work, "symbols"))
        debug_files = {p.name: p for p in symbols.rglob("*.debug")}
        binaries = [p for p in shipped.rglob("*")
                    if p.is_file() and (p.suffix in (".dll", ".exe", ".so") or p.name == "kel-host")]
        expect(len(binaries) == 2, f"expected the plug-in and kel-host, found {binaries}")
        for binary in binaries:
            sections = subprocess.run([args.objdump, "-h", str(binary)], check=True,
                                      capture_output=True, text=True).stdout
            expect(".debug_info" not in sections, f"{binary.name} still has debug information")
            name, crc = read_debug_link(args.objcopy, str(binary), work)
            expect(name == binary.name + ".debug", f"{binary.name} links to {name}")
            expect(name in debug_files, f"{name} is not in {args.symbols}")
            data = debug_files[name].read_bytes()
            expect(zlib.crc32(data) == crc, f"{name} does not match the link of {binary.name}")
            debug_sections = subprocess.run([args.objdump, "-h", str(debug_files[name])],
                                            check=True, capture_output=True, text=True).stdout
            expect(".debug_info" in debug_sections, f"{name} holds no debug information")


def version_resource(windres, binary):
    out = subprocess.run([windres, "-i", binary, "-O", "rc"], capture_output=True, text=True)
    expect(out.returncode == 0, f"windres cannot read {binary}: {out.stderr}")
    values = dict(re.findall(r'VALUE "([A-Za-z]+)", "([^"]*)"', out.stdout))
    numbers = dict(re.findall(r"^\s*(FILEVERSION|PRODUCTVERSION)\s+([0-9, ]+)$", out.stdout,
                              re.MULTILINE))
    return values, {k: v.replace(" ", "") for k, v in numbers.items()}


def check_dll(args):
    with tempfile.TemporaryDirectory() as work:
        top = unpack(args.zip, work)
        subprocess.run([args.cmake, f"-DOBJDUMP={args.objdump}", f"-DFILE={top / DLL}",
                        "-DEXPORTS=load_kel_license_agreement", "-P", args.check_pe], check=True)
        numeric = ",".join(args.version.split(".") + ["0"])
        for name, description in ((DLL, "back-end plug-in"), ("kel-host.exe", "reference host")):
            values, numbers = version_resource(args.windres, str(top / name))
            expected = {
                "FileVersion": args.version,
                "ProductVersion": args.version,
                "ProductName": "kel-license-agreement",
                "InternalName": name.rsplit(".", 1)[0],
                "OriginalFilename": name,
            }
            for key, value in expected.items():
                expect(values.get(key) == value, f"{name}: {key} is {values.get(key)!r}, "
                       f"expected {value!r}")
            expect(description in values.get("FileDescription", ""),
                   f"{name}: FileDescription is {values.get('FileDescription')!r}")
            expect("CompanyName" not in values, f"{name} names a company")
            expect(numbers == {"FILEVERSION": numeric, "PRODUCTVERSION": numeric},
                   f"{name}: the numeric versions are {numbers}, expected {numeric}")
        print(f"{DLL} and kel-host.exe carry version {args.version}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("run-archive")
    p.add_argument("archive")
    p.add_argument("--launcher", default="")
    p.add_argument("--version", required=True)
    p.add_argument("--assets", required=True)
    p = commands.add_parser("run-deb")
    p.add_argument("deb")
    p.add_argument("--version", required=True)
    p.add_argument("--assets", required=True)
    p = commands.add_parser("debug-links")
    p.add_argument("archive")
    p.add_argument("symbols")
    p.add_argument("--objcopy", required=True)
    p.add_argument("--objdump", required=True)
    p = commands.add_parser("check-dll")
    p.add_argument("zip")
    for option in ("--objdump", "--windres", "--version", "--cmake", "--check-pe"):
        p.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        {"run-archive": run_archive, "run-deb": run_deb, "debug-links": debug_links,
         "check-dll": check_dll}[args.command](args)
    except Failure as failure:
        print(f"shipped.py {args.command}: {failure}", file=sys.stderr)
        return 1
    print(f"shipped.py {args.command}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
