#!/usr/bin/env bash
# Checks the resources linked into Update.exe: exactly the icon group 129, its
# one 32x32 32-bit image and the Common Controls 6 manifest, all in language
# 2052, and nothing the toolchain might have added.
#   usage: check_resources.sh path/to/Update.exe
# Needs wrestool (icoutils) and python3.
set -u

exe="${1:?usage: $0 path/to/Update.exe}"
[ -f "$exe" ] || { echo "check_resources: no such file: $exe" >&2; exit 2; }
for tool in wrestool python3; do
  command -v "$tool" >/dev/null || { echo "check_resources: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# Facts files hold "key<TAB>value" lines; a table of "key<TAB>expected" lines
# is checked against one of them.  An expected value of * only asks that the
# key be there.
expect() {
  local facts="$1" key want got
  while IFS=$'\t' read -r key want; do
    [ -n "$key" ] || continue
    if got="$(awk -F'\t' -v k="$key" '$1 == k { print $2; f = 1; exit } END { exit !f }' "$facts")" \
       && { [ "$want" = "*" ] || [ "$got" = "$want" ]; }; then
      passed=$((passed + 1))
      echo "ok   $key = $got"
    else
      failed=$((failed + 1))
      echo "FAIL $key: expected '$want', got '${got:-<missing>}'"
    fi
  done
}

# The facts from one step, or a failure of its own when the step could not run.
gather() {
  local name="$1"; shift
  if ! "$@" > "$work/$name" 2> "$work/$name.err"; then
    failed=$((failed + 1))
    echo "FAIL $name: could not be read: $(tr '\n' ' ' < "$work/$name.err")"
  fi
}

# --- PE header: a 32-bit x86 image for the GUI subsystem --------------------
pe_facts() {
  python3 - "$exe" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
print("pe.mz\t%s" % data[:2].decode("latin-1"))
off = struct.unpack_from("<I", data, 0x3C)[0]
print("pe.signature\t%r" % data[off:off + 4])
machine, = struct.unpack_from("<H", data, off + 4)
flags, = struct.unpack_from("<H", data, off + 22)
magic, = struct.unpack_from("<H", data, off + 24)
subsystem, = struct.unpack_from("<H", data, off + 24 + 68)
print("pe.machine\t0x%04x" % machine)
print("pe.executable\t%d" % bool(flags & 0x0002))
print("pe.dll\t%d" % bool(flags & 0x2000))
print("pe.optional_magic\t0x%03x" % magic)
print("pe.subsystem\t%d" % subsystem)
EOF
}
gather pe pe_facts
expect "$work/pe" <<'EOF'
pe.mz	MZ
pe.signature	b'PE\x00\x00'
pe.machine	0x014c
pe.executable	1
pe.dll	0
pe.optional_magic	0x10b
pe.subsystem	2
EOF

# --- The resource directory: these three and nothing else -------------------
# wrestool -l prints: --type=3 --name=1 --language=2052 [type=icon offset=.. size=4264]
list_facts() {
  wrestool -l "$exe" > "$work/listing" || return 1
  python3 - "$work/listing" <<'EOF'
import re, sys
count = 0
for line in open(sys.argv[1], encoding="latin-1"):
    if not line.strip():
        continue
    count += 1
    fields = dict(re.findall(r"--(type|name|language)=(\S+)", line))
    size = re.search(r"size=(\d+)", line)
    print("res %s/%s/%s\t%s" % (fields.get("type"), fields.get("name"),
                                fields.get("language"), size.group(1) if size else "?"))
print("res.count\t%d" % count)
EOF
}
gather list list_facts
sed 's/^/     listed: /' "$work/listing" 2>/dev/null
expect "$work/list" <<'EOF'
res.count	3
res 14/129/2052	20
res 3/1/2052	4264
res 24/1/2052	*
EOF

# Reads one resource's bytes; the listing above has already said it exists.
extract() {
  wrestool -x --raw --type="$1" --name="$2" --language=2052 "$exe" > "$work/$3" \
    && [ -s "$work/$3" ]
}

# --- The icon group: one entry, pointing at icon 1 --------------------------
group_facts() {
  extract 14 129 group.bin || return 1
  python3 - "$work/group.bin" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
print("group.size\t%d" % len(data))
print("group.type\t%d" % kind)
print("group.count\t%d" % count)
w, h, colours, _, planes, bpp, nbytes, ident = struct.unpack_from("<BBBBHHIH", data, 6)
print("group.width\t%d" % w)
print("group.height\t%d" % h)
print("group.colours\t%d" % colours)
print("group.planes\t%d" % planes)
print("group.bits\t%d" % bpp)
print("group.bytes\t%d" % nbytes)
print("group.icon_id\t%d" % ident)
EOF
}
gather group group_facts
expect "$work/group" <<'EOF'
group.size	20
group.type	1
group.count	1
group.width	32
group.height	32
group.colours	0
group.planes	1
group.bits	32
group.bytes	4264
group.icon_id	1
EOF

# --- The icon image: an uncompressed 32-bit DIB with its AND mask -----------
icon_facts() {
  extract 3 1 icon.bin || return 1
  python3 - "$work/icon.bin" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
print("icon.size\t%d" % len(data))
(size, width, height, planes, bits, compression,
 _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, 0)
print("icon.biSize\t%d" % size)
print("icon.biWidth\t%d" % width)
print("icon.biHeight\t%d" % height)
print("icon.biPlanes\t%d" % planes)
print("icon.biBitCount\t%d" % bits)
print("icon.biCompression\t%d" % compression)
print("icon.biClrUsed\t%d" % used)
# A picture with alpha: some pixels see-through, some solid, and the AND
# mask marks exactly the see-through ones for callers that ignore alpha.
alpha = data[40 + 3:40 + 4096:4]
print("icon.transparent_pixels\t%s" % ("some" if 0 < alpha.count(0) < 1024 else alpha.count(0)))
print("icon.opaque_pixels\t%s" % ("some" if 0 < alpha.count(255) < 1024 else alpha.count(255)))
bad = 0
for row in range(32):
    bits_row = int.from_bytes(data[40 + 4096 + row * 4:40 + 4096 + row * 4 + 4], "big")
    for col in range(32):
        see_through = alpha[row * 32 + col] == 0
        if bool(bits_row >> (31 - col) & 1) != see_through:
            bad += 1
print("icon.mask_mismatches\t%d" % bad)
EOF
}
gather icon icon_facts
expect "$work/icon" <<'EOF'
icon.size	4264
icon.biSize	40
icon.biWidth	32
icon.biHeight	64
icon.biPlanes	1
icon.biBitCount	32
icon.biCompression	0
icon.biClrUsed	0
icon.transparent_pixels	some
icon.opaque_pixels	some
icon.mask_mismatches	0
EOF

# --- The manifest: its whole element tree, attribute by attribute -----------
# Every element is listed by its path with its sorted attributes, so one more
# element anywhere (dpiAware, a second dependency) shows up either
# as an extra path or in the element count.
manifest_facts() {
  extract 24 1 manifest.xml || return 1
  python3 - "$work/manifest.xml" <<'EOF'
import re, sys
import xml.etree.ElementTree as ET
raw = open(sys.argv[1], "rb").read()
try:
    text = raw.decode("utf-8")
    print("xml.utf8\tyes")
except UnicodeDecodeError as e:
    print("xml.utf8\tno (%s)" % e)
    text = raw.decode("utf-8", "replace")
decl = re.match(r'\ufeff?<\?xml[^>]*encoding="([^"]*)"', text)
print("xml.declared_encoding\t%s" % (decl.group(1).upper() if decl else "none"))
root = ET.fromstring(raw)
ASM = "{urn:schemas-microsoft-com:asm.v1}"
count = 0
def walk(elem, parent):
    global count
    count += 1
    # Only the asm.v1 namespace is left out of the path; any other, or none,
    # stays visible and so cannot pass for the expected element.
    tag = elem.tag[len(ASM):] if elem.tag.startswith(ASM) else (
        elem.tag if elem.tag.startswith("{") else "{}" + elem.tag)
    path = parent + "/" + tag if parent else tag
    attrs = " ".join('%s="%s"' % kv for kv in sorted(elem.attrib.items()))
    print("xml %s\t%s" % (path, attrs or "-"))
    if (elem.text or "").strip() or (elem.tail or "").strip():
        print("xml.text %s\t%r" % (path, ((elem.text or "") + (elem.tail or "")).strip()))
    for child in elem:
        walk(child, path)
walk(root, "")
print("xml.elements\t%d" % count)
print("xml.text_nodes\t%d" % sum(1 for e in root.iter()
                                 if (e.text or "").strip() or (e.tail or "").strip()))
EOF
}
gather manifest manifest_facts
expect "$work/manifest" <<'EOF'
xml.utf8	yes
xml.declared_encoding	UTF-8
xml assembly	manifestVersion="1.0"
xml assembly/assemblyIdentity	name="UpdateHelper" processorArchitecture="x86" type="win32" version="1.0.0.0"
xml assembly/dependency	-
xml assembly/dependency/dependentAssembly	-
xml assembly/dependency/dependentAssembly/assemblyIdentity	language="*" name="Microsoft.Windows.Common-Controls" processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" type="win32" version="6.0.0.0"
xml assembly/{urn:schemas-microsoft-com:asm.v3}trustInfo	-
xml assembly/{urn:schemas-microsoft-com:asm.v3}trustInfo/{urn:schemas-microsoft-com:asm.v3}security	-
xml assembly/{urn:schemas-microsoft-com:asm.v3}trustInfo/{urn:schemas-microsoft-com:asm.v3}security/{urn:schemas-microsoft-com:asm.v3}requestedPrivileges	-
xml assembly/{urn:schemas-microsoft-com:asm.v3}trustInfo/{urn:schemas-microsoft-com:asm.v3}security/{urn:schemas-microsoft-com:asm.v3}requestedPrivileges/{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel	level="asInvoker" uiAccess="false"
xml.elements	9
xml.text_nodes	0
EOF

echo "check_resources: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
