// pe-info: reads a Windows PE32+ image (the plugin DLL) on the build machine and prints
// what a release check needs, one fact per line: sections, the COFF symbol count, the
// .gnu_debuglink target, imported DLLs, exported names and the version resource. It
// only reads the file; no Windows API and no MinGW tool is involved, so the version
// resource is checked from its bytes, not from what a resource compiler claims.
//
//   pe-info FILE          the report (format below)
//   pe-info --crc32 FILE  the CRC-32 a .gnu_debuglink section records for FILE
//
// Report lines, in this order:
//   machine x86-64 | machine 0xNNNN
//   symbols N                       COFF symbol table entries (0 once stripped)
//   section NAME                    one per section, long names resolved
//   debuglink NAME 0xCRC            when there is a .gnu_debuglink section
//   import NAME                     one per imported DLL
//   export NAME                     one per exported name
//   exported-functions N            entries of the export address table
//   fixed-file-version A.B.C.D      from VS_FIXEDFILEINFO
//   fixed-product-version A.B.C.D
//   string KEY=VALUE                one per StringFileInfo entry (UTF-8)
// A malformed file stops the tool with exit code 1 and a message naming what is wrong.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---- bytes --------------------------------------------------------------------------

struct Bytes {
  std::vector<uint8_t> data;

  void need(size_t offset, size_t size, const char* what) const {
    if (offset > data.size() || size > data.size() - offset)
      throw std::runtime_error(std::string(what) + " lies outside the file");
  }
  uint16_t u16(size_t offset, const char* what) const {
    need(offset, 2, what);
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  }
  uint32_t u32(size_t offset, const char* what) const {
    need(offset, 4, what);
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
           static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
  }
  // A zero-terminated byte string starting at offset.
  std::string cstr(size_t offset, const char* what) const {
    need(offset, 1, what);
    std::string s;
    while (offset < data.size() && data[offset] != 0) s += static_cast<char>(data[offset++]);
    if (offset == data.size()) throw std::runtime_error(std::string(what) + " is not terminated");
    return s;
  }
};

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  Bytes b;
  b.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return b;
}

uint32_t crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- PE structure -------------------------------------------------------------------

struct Section {
  std::string name;
  uint32_t virtualAddress = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};

struct Image {
  Bytes file;
  uint16_t machine = 0;
  uint32_t symbolCount = 0;
  std::vector<Section> sections;
  uint32_t directoryRva[16] = {};
  uint32_t directorySize[16] = {};

  // File offset of a relative virtual address inside some section's raw data.
  size_t offsetOf(uint32_t rva, const char* what) const {
    for (const Section& s : sections)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.rawSize, s.virtualSize)) {
        if (rva - s.virtualAddress >= s.rawSize) break;  // in zero-filled memory only
        return s.rawOffset + (rva - s.virtualAddress);
      }
    char rvaText[16];
    std::snprintf(rvaText, sizeof(rvaText), "0x%x", rva);
    throw std::runtime_error(std::string(what) + " (RVA " + rvaText + ") is in no section's data");
  }
};

enum Directory { kExport = 0, kImport = 1, kResource = 2 };

Image parse(const std::string& path) {
  Image im;
  im.file = readFile(path);
  const Bytes& f = im.file;
  if (f.u16(0, "DOS header") != 0x5A4D) throw std::runtime_error("no MZ signature");
  const uint32_t pe = f.u32(0x3C, "PE header offset");
  if (f.u32(pe, "PE signature") != 0x00004550) throw std::runtime_error("no PE signature");
  const size_t coff = pe + 4;
  im.machine = f.u16(coff, "COFF header");
  const uint16_t sectionCount = f.u16(coff + 2, "COFF header");
  const uint32_t symbolTable = f.u32(coff + 8, "COFF header");
  im.symbolCount = f.u32(coff + 12, "COFF header");
  const uint16_t optionalSize = f.u16(coff + 16, "COFF header");
  const size_t opt = coff + 20;
  if (f.u16(opt, "optional header") != 0x20B) throw std::runtime_error("not a PE32+ (64-bit) image");
  const uint32_t directoryCount = f.u32(opt + 108, "optional header");
  for (uint32_t i = 0; i < directoryCount && i < 16; ++i) {
    im.directoryRva[i] = f.u32(opt + 112 + 8 * i, "data directory");
    im.directorySize[i] = f.u32(opt + 116 + 8 * i, "data directory");
  }
  // Names longer than eight bytes are "/decimal offset" into the string table that
  // follows the COFF symbols (18 bytes each); it stays even when the symbols are gone.
  const size_t stringTable = static_cast<size_t>(symbolTable) + static_cast<size_t>(im.symbolCount) * 18;
  size_t at = opt + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i, at += 40) {
    f.need(at, 40, "section header");
    Section s;
    s.name.assign(reinterpret_cast<const char*>(&f.data[at]), 8);
    s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
    if (!s.name.empty() && s.name[0] == '/') {
      if (symbolTable == 0) throw std::runtime_error("long section name " + s.name + " without a string table");
      s.name = f.cstr(stringTable + std::stoul(s.name.substr(1)), "long section name");
    }
    s.virtualSize = f.u32(at + 8, "section header");
    s.virtualAddress = f.u32(at + 12, "section header");
    s.rawSize = f.u32(at + 16, "section header");
    s.rawOffset = f.u32(at + 20, "section header");
    im.sections.push_back(s);
  }
  return im;
}

// ---- the parts of the report --------------------------------------------------------

void printDebugLink(const Image& im) {
  for (const Section& s : im.sections) {
    if (s.name != ".gnu_debuglink") continue;
    // The file name, zero-padded to a multiple of four, then the CRC-32 of that file.
    const std::string name = im.file.cstr(s.rawOffset, ".gnu_debuglink");
    const size_t crcAt = s.rawOffset + ((name.size() + 1 + 3) & ~size_t(3));
    std::printf("debuglink %s 0x%08x\n", name.c_str(), im.file.u32(crcAt, ".gnu_debuglink CRC"));
  }
}

void printImports(const Image& im) {
  if (!im.directoryRva[kImport]) return;
  size_t d = im.offsetOf(im.directoryRva[kImport], "import directory");
  for (;; d += 20) {
    const uint32_t nameRva = im.file.u32(d + 12, "import descriptor");
    if (nameRva == 0 && im.file.u32(d, "import descriptor") == 0) break;
    std::printf("import %s\n", im.file.cstr(im.offsetOf(nameRva, "imported DLL name"), "imported DLL name").c_str());
  }
}

void printExports(const Image& im) {
  if (!im.directoryRva[kExport]) {
    std::printf("exported-functions 0\n");
    return;
  }
  const size_t d = im.offsetOf(im.directoryRva[kExport], "export directory");
  const uint32_t functions = im.file.u32(d + 20, "export directory");
  const uint32_t names = im.file.u32(d + 24, "export directory");
  const uint32_t nameTable = im.file.u32(d + 32, "export directory");
  for (uint32_t i = 0; i < names; ++i) {
    const uint32_t nameRva = im.file.u32(im.offsetOf(nameTable, "export name table") + 4 * i, "export name table");
    std::printf("export %s\n", im.file.cstr(im.offsetOf(nameRva, "export name"), "export name").c_str());
  }
  std::printf("exported-functions %u\n", functions);
}

// UTF-16LE to UTF-8 for the basic plane, which is all a version resource carries here.
std::string utf8(const Bytes& f, size_t offset, size_t units) {
  std::string s;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t c = f.u16(offset + 2 * i, "version text");
    if (c == 0) break;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// One node of the VS_VERSIONINFO tree: length, value length, type (1 = text, value
// length in UTF-16 units; 0 = binary, in bytes), key, padding to four, value,
// padding, children up to the node's length.
struct VersionNode {
  size_t start = 0, end = 0, value = 0, children = 0;
  uint16_t valueLength = 0, type = 0;
  std::string key;
};

size_t align4(size_t x) { return (x + 3) & ~size_t(3); }

VersionNode versionNode(const Bytes& f, size_t at, size_t limit) {
  VersionNode n;
  n.start = at;
  const uint16_t length = f.u16(at, "version node");
  if (length < 6 || at + length > limit) throw std::runtime_error("version node length out of bounds");
  n.end = at + length;
  n.valueLength = f.u16(at + 2, "version node");
  n.type = f.u16(at + 4, "version node");
  size_t k = at + 6;
  while (f.u16(k, "version key") != 0) k += 2;
  n.key = utf8(f, at + 6, (k - at - 6) / 2);
  n.value = align4(k + 2);
  const size_t valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
  n.children = std::min(align4(n.value + valueBytes), n.end);
  return n;
}

// Finds the data of resource type 16 (version) under its first name and first language.
// A resource directory is a 16-byte header whose last two words count the named and
// the numbered entries, then 8-byte entries (name or number, offset from the root);
// the offset's top bit marks a subdirectory, else it points to a data entry (RVA, size).
bool versionResource(const Image& im, size_t* offset, size_t* size) {
  if (!im.directoryRva[kResource]) return false;
  const Bytes& f = im.file;
  const size_t root = im.offsetOf(im.directoryRva[kResource], "resource directory");
  auto count = [&](size_t dir) {
    return size_t(f.u16(dir + 12, "resource directory")) + f.u16(dir + 14, "resource directory");
  };
  auto subdirectory = [&](size_t entry) {
    const uint32_t to = f.u32(entry + 4, "resource entry");
    if (!(to & 0x80000000u)) throw std::runtime_error("version resource: a data entry where a directory belongs");
    return root + (to & 0x7FFFFFFFu);
  };
  size_t type = 0;
  for (size_t i = 0; i < count(root) && !type; ++i)
    if (f.u32(root + 16 + 8 * i, "resource entry") == 16) type = subdirectory(root + 16 + 8 * i);
  if (!type || count(type) == 0) return false;
  const size_t name = subdirectory(type + 16);
  if (count(name) == 0) return false;
  const uint32_t data = f.u32(name + 16 + 4, "resource entry");
  if (data & 0x80000000u) throw std::runtime_error("version resource: a directory where the data belongs");
  *offset = im.offsetOf(f.u32(root + data, "resource data entry"), "version resource data");
  *size = f.u32(root + data + 4, "resource data entry");
  return true;
}

void printVersion(const Image& im) {
  size_t at = 0, size = 0;
  if (!versionResource(im, &at, &size)) return;
  const Bytes& f = im.file;
  f.need(at, size, "version resource");
  const VersionNode root = versionNode(f, at, at + size);
  if (root.key != "VS_VERSION_INFO") throw std::runtime_error("version resource key is '" + root.key + "'");
  if (root.valueLength >= 52) {
    if (f.u32(root.value, "fixed file info") != 0xFEEF04BDu) throw std::runtime_error("fixed file info signature");
    auto version = [&](size_t ms, const char* label) {
      const uint32_t hi = f.u32(root.value + ms, "fixed file info"), lo = f.u32(root.value + ms + 4, "fixed file info");
      std::printf("%s %u.%u.%u.%u\n", label, hi >> 16, hi & 0xFFFF, lo >> 16, lo & 0xFFFF);
    };
    version(8, "fixed-file-version");
    version(16, "fixed-product-version");
  }
  for (size_t c = root.children; c < root.end;) {
    const VersionNode info = versionNode(f, c, root.end);
    if (info.key == "StringFileInfo") {
      for (size_t t = info.children; t < info.end;) {
        const VersionNode table = versionNode(f, t, info.end);
        for (size_t s = table.children; s < table.end;) {
          const VersionNode str = versionNode(f, s, table.end);
          std::printf("string %s=%s\n", str.key.c_str(), utf8(f, str.value, str.valueLength).c_str());
          s = align4(str.end);
        }
        t = align4(table.end);
      }
    }
    c = align4(info.end);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--crc32") {
      std::printf("0x%08x\n", crc32(readFile(argv[2]).data));
      return 0;
    }
    if (argc != 2) {
      std::fprintf(stderr, "usage: pe-info FILE | pe-info --crc32 FILE\n");
      return 2;
    }
    const Image im = parse(argv[1]);
    if (im.machine == 0x8664) std::printf("machine x86-64\n");
    else std::printf("machine 0x%04x\n", im.machine);
    std::printf("symbols %u\n", im.symbolCount);
    for (const Section& s : im.sections) std::printf("section %s\n", s.name.c_str());
    printDebugLink(im);
    printImports(im);
    printExports(im);
    printVersion(im);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pe-info: %s: %s\n", argc > 1 ? argv[argc - 1] : "", e.what());
    return 1;
  }
}
