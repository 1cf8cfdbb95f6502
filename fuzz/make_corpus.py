#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/): small
inputs of our own, one per shape worth starting from. Run it again after
changing a structure-aware target's input layout; the output is stable.

With --large DIR it writes, to DIR/<target>/ instead, inputs as large as a
run's -max_len takes (up to 1 MiB): lists of 100,000 values, dictionaries
of 20,000 keys, profiles of 20,000 entries in a section or 300,000 empty
objects, a pass that inflates to 32 MiB. scripts/fuzz.sh
makes them at each run, so that a reader whose time grows faster than its
input shows as a slow unit from the first run on; they are not kept in the
repository."""
import hashlib
import io
import json
import os
import plistlib
import random
import shutil
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


INFO = {
    "CFBundleIdentifier": "com.example.fuzz",
    "CFBundleShortVersionString": "1.2.3",
    "CFBundleVersion": 42,
    "Ratio": 0.5,
    "Flag": True,
    "Blob": b"\x00\xffdata",
    "List": ["a", 1, False, {"k": "v"}],
    "Nested": {"a": {"b": {"c": []}}},
    "Empty": "",
}
STRINGS = {"CFBundleDisplayName": "Zelvan", "CFBundleName": "Zelvan \u00e9t\u00e9 \U0001F600"}


def plists():
    write("plist", "info.xml", plistlib.dumps(INFO, fmt=plistlib.FMT_XML))
    write("plist", "info.bin", plistlib.dumps(INFO, fmt=plistlib.FMT_BINARY))
    write("plist", "strings.xml", plistlib.dumps(STRINGS, fmt=plistlib.FMT_XML))
    write("plist", "strings.bin", plistlib.dumps(STRINGS, fmt=plistlib.FMT_BINARY))
    write("plist", "array.bin", plistlib.dumps([1, -1, 2**63 - 1, 1.5, "x", [], {}],
                                                fmt=plistlib.FMT_BINARY))
    write("plist", "date.xml", "<?xml version=\"1.0\"?><plist><date>2001-01-01T00:00:00Z</date></plist>")
    write("plist", "uid.bin", plistlib.dumps({"u": plistlib.UID(7)}, fmt=plistlib.FMT_BINARY))
    write("plist", "text.strings", '"CFBundleName" = "Zelvan";\n')


def strings():
    write("strings", "xml.strings", plistlib.dumps(STRINGS, fmt=plistlib.FMT_XML))
    write("strings", "binary.strings", plistlib.dumps(STRINGS, fmt=plistlib.FMT_BINARY))
    write("strings", "text.strings",
          '/* Localized versions of Info.plist keys */\n'
          '"CFBundleName" = "Zelvan";\n'
          '// a line comment\n'
          'CFBundleDisplayName = "Zelvan \\"shop\\"\\n\\u00e9";\n')
    write("strings", "text-utf16.strings",
          '\ufeff"CFBundleName" = "Zelvan";\n'.encode("utf-16-le"))
    write("strings", "text-unquoted.strings", 'CFBundleName = Zelvan;\n"a"="b"')


def hexes():
    for i, s in enumerate(["cafe", "CAFE00ff", "0x1g", "\u00e91", " +f-1",
                           "5a656c76616e2d73616d706c652d707573682d746f6b656e2d33326279746573",
                           "\U0001F600ab", "\xff\xfe", "zz"]):
        write("hex", f"seed-{i}", s.encode("utf-8", "surrogateescape") if isinstance(s, str) else s)
    write("hex", "seed-bad-utf8", b"\xc0\xc0\xed\xa0\x80ab\xf4\x90\x80\x80")


def pkpass(stored, extra=None):
    pass_json = json.dumps({
        "formatVersion": 1, "passTypeIdentifier": "pass.com.example.fuzz", "serialNumber": "SN-1",
        "teamIdentifier": "ABCDE12345", "organizationName": "Example", "description": "Fuzz card",
        "storeCard": {"primaryFields": []}}).encode()
    files = {"pass.json": pass_json, "icon.png": b"\x89PNG\r\n\x1a\n icon", **(extra or {})}
    manifest = json.dumps({n: hashlib.sha1(b).hexdigest() for n, b in files.items()}).encode()
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", method) as z:
        for n, b in list(files.items()) + [("manifest.json", manifest), ("signature", b"sig")]:
            info = zipfile.ZipInfo(n, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, b)
    return out.getvalue()


def passes():
    # First byte even: the archive's bytes follow.
    write("pass", "stored.pkpass", b"\x00" + pkpass(True))
    write("pass", "deflated.pkpass", b"\x00" + pkpass(False))
    write("pass", "not-zip", b"\x00PK\x05\x06" + bytes(18))
    # First byte odd: the rest chooses how a package is built.
    rnd = random.Random(1)
    for i in range(8):
        write("pass", f"built-{i}", bytes([1]) + bytes(rnd.randrange(256) for _ in range(48 + 16 * i)))


JS_PROGRAMS = {
    "deep-dictionary.js": "// A dictionary nested 20000 deep.\n"
    "NativeModules.AdobeMobileInterface.trackAction('deep', deep(20000, true));\n",
    "deep-array.js": "// An array nested 20000 deep, also to the console.\n"
    "var d = deep(20000, false); console.log(d);\n"
    "NativeModules.AdobeMobileInterface.trackCart('add', 'c', 'u', '', d);\n",
    "proxy-length.js": "// A proxy that claims a length of a billion.\n"
    "NativeModules.AdobeMobileInterface.trackCart('add', 'c', 'u', '',\n"
    "  new Proxy([], { get: function (t, k) { return k === 'length' ? 1e9 : 1; } }));\n",
    "getters.js": "// Throwing getters, symbols and BigInt inside a dictionary.\n"
    "try { NativeModules.AdobeMobileInterface.trackState('s', { get a() { throw Symbol('x'); } }); }"
    " catch (e) {}\n"
    "try { NativeModules.AdobeMobileInterface.trackState('s', { a: 10n, b: Symbol() }); } catch (e) {}\n",
    "callbacks.js": "// Every module method once, with a callback that throws.\n"
    "MODS.forEach(function (m, i) { for (var f = 0; f < 12; f++) {\n"
    "  try { C(i, f, ['x', 'y', function () { throw new Error('cb'); }]); } catch (e) {} } });\n",
}


def choices(target, count, seed):
    # Structure-aware targets read their bytes as choices: a spread of
    # lengths and patterns is enough to start from.
    rnd = random.Random(seed)
    write(target, "zeros", bytes(64))
    write(target, "ones", b"\xff" * 64)
    for i in range(count):
        write(target, f"choices-{i}", bytes(rnd.randrange(256) for _ in range(16 + 24 * i)))


def large(out):
    global CORPUS
    CORPUS = out
    n = 100_000
    # Property lists: as Info.plist and InfoPlist.strings.
    write("plist", "array-100k.bin", plistlib.dumps({"Big": [True] * n}, fmt=plistlib.FMT_BINARY))
    write("plist", "dict-20k.xml",
          plistlib.dumps({f"k{i}": True for i in range(20_000)}, fmt=plistlib.FMT_XML))
    write("plist", "dict-20k.bin",
          plistlib.dumps({f"k{i}": i for i in range(20_000)}, fmt=plistlib.FMT_BINARY))
    write("plist", "array-20k.xml", plistlib.dumps([1] * 20_000, fmt=plistlib.FMT_XML))
    write("strings", "dict-20k.bin",
          plistlib.dumps({f"k{i}": "v" for i in range(20_000)}, fmt=plistlib.FMT_BINARY))
    write("strings", "array-in-dict-100k.bin",
          plistlib.dumps({"Big": [False] * n}, fmt=plistlib.FMT_BINARY))
    write("strings", "text-20k.strings", "".join(f'"k{i}" = "v{i}";\n' for i in range(20_000)))
    # Profiles (a JSON object is the profile itself): 10,000 or 20,000
    # entries in a section, and 300,000 empty objects; all under 1 MiB.
    m = 20_000
    profiles = {
        "wallet-passes": {"wallet": {"passes": [
            {"serialNumber": f"s{i}", "passTypeIdentifier": "p", "teamIdentifier": "T"}
            for i in range(m // 2)]}},
        "keychain": {"keychain": [{"account": f"a{i}", "accessible": "always"} for i in range(m)]},
        "user-defaults": {"userDefaults": {f"k{i}": [i] for i in range(m)}},
        "launch-options": {"launch": {"options": {f"k{i}": {"v": i} for i in range(m)}}},
        "reviews": {"reviews": {"products": {f"p{i}": {"reviews": [{"identifier": f"r{i}"}]}
                                             for i in range(m)}}},
        "events": {"events": [{"type": "resignActive"} for _ in range(m)]},
        "empty-objects": {"launch": {"options": {"list": [{}] * (3 * n)}}},
    }
    for name, profile in profiles.items():
        write("profile", name + ".json", json.dumps(profile, separators=(",", ":")))
    # A pass whose one extra file inflates to 32 MiB.
    write("pass", "inflating.pkpass", b"\x00" + pkpass(False, {"big.bin": bytes(32 << 20)}))


def main():
    import sys
    if len(sys.argv) == 3 and sys.argv[1] == "--large":
        large(sys.argv[2])
        return
    shutil.rmtree(CORPUS, ignore_errors=True)
    plists()
    strings()
    hexes()
    passes()
    choices("profile", 10, 2)
    # A JSON object is replayed as the profile itself.
    with open(os.path.join(HERE, "..", "sample_app", "device.json"), "rb") as f:
        write("profile", "sample-device.json", f.read())
    choices("js", 10, 3)
    # An input that starts with "//" is a program, run as it is when
    # ZM_FUZZ_PROGRAMS=1 (while fuzzing, bytes for the program generator).
    for name, program in JS_PROGRAMS.items():
        write("js", name, program)


if __name__ == "__main__":
    main()
