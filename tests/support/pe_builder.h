// BuildPe: a small Windows executable (PE file) made in memory for tests of the version
// reader: a DOS header, the PE headers, a code section and a resource section whose tree
// holds a named type, an icon type and, unless switched off, the version resource with a
// VS_FIXEDFILEINFO. The image remembers where its parts are, so tests can damage them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnex {

struct PeOptions {
  bool pe32Plus = false;
  bool withVersion = true;
  // The four file version words.
  uint16_t major = 1;
  uint16_t minor = 2;
  uint16_t build = 3;
  uint16_t revision = 4;
  uint32_t versionTypeId = 16;  // RT_VERSION
  uint32_t versionNameId = 1;   // VS_VERSION_INFO
};

struct PeImage {
  std::vector<uint8_t> bytes;
  size_t peHeader = 0;        // "PE\0\0"
  size_t optionalHeader = 0;  // the optional header's magic
  size_t sectionTable = 0;
  size_t resources = 0;  // file offset of the resource section
  uint32_t resourceRva = 0;
  size_t dataEntry = 0;     // the version resource's data entry
  size_t versionBlock = 0;  // VS_VERSIONINFO
  size_t fixedInfo = 0;     // VS_FIXEDFILEINFO
};

namespace pe_detail {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

inline void PutWide(std::vector<uint8_t>& b, size_t at, std::string_view ascii) {
  for (size_t i = 0; i < ascii.size(); ++i) Put16(b, at + 2 * i, static_cast<uint8_t>(ascii[i]));
}

inline size_t Align(size_t v, size_t to) {
  return (v + to - 1) / to * to;
}

}  // namespace pe_detail

inline PeImage BuildPe(const PeOptions& options = {}) {
  using namespace pe_detail;
  constexpr uint32_t kDirectory = 0x80000000;
  PeImage image;
  std::vector<uint8_t>& b = image.bytes;

  // DOS header; the stub between it and the PE header is left empty.
  b.assign(0x80, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x80);

  image.peHeader = 0x80;
  b.insert(b.end(), {'P', 'E', 0, 0});
  const size_t coff = image.peHeader + 4;
  const uint32_t optionalSize = options.pe32Plus ? 240 : 224;
  Put16(b, coff + 0, options.pe32Plus ? 0x8664 : 0x14C);  // machine
  Put16(b, coff + 2, 2);                                  // sections
  Put16(b, coff + 16, optionalSize);
  Put16(b, coff + 18, 0x0102);  // executable image, 32-bit words
  image.optionalHeader = coff + 20;
  const size_t opt = image.optionalHeader;
  Put16(b, opt, options.pe32Plus ? 0x20B : 0x10B);
  const size_t countAt = options.pe32Plus ? 108 : 92;
  Put32(b, opt + countAt, 16);
  image.sectionTable = opt + optionalSize;
  b.resize(image.sectionTable + 2 * 40, 0);

  // The resource section: the tree first, then the data.
  image.resourceRva = 0x2000;
  std::vector<uint8_t> r;
  // Root: one named type, type 3 (icons) and the version type, named entries first.
  const size_t root = 0;
  Put16(r, root + 12, 1);
  Put16(r, root + 14, 2);
  const size_t empty = 16 + 3 * 8;  // an empty directory shared by the other types
  Put16(r, empty + 14, 0);
  const size_t nameString = empty + 16;  // "MUI" as a counted UTF-16 string
  Put16(r, nameString, 3);
  PutWide(r, nameString + 2, "MUI");
  const size_t level2 = Align(nameString + 2 + 6, 4);
  const size_t level3 = level2 + 16 + 8;
  image.dataEntry = image.resources;  // set below once the section's place is known
  const size_t dataEntry = level3 + 16 + 8;
  const size_t block = Align(dataEntry + 16, 4);
  Put32(r, root + 16, kDirectory | static_cast<uint32_t>(nameString));
  Put32(r, root + 20, kDirectory | static_cast<uint32_t>(empty));
  Put32(r, root + 24, 3);
  Put32(r, root + 28, kDirectory | static_cast<uint32_t>(empty));
  Put32(r, root + 32, options.withVersion ? options.versionTypeId : 24);
  Put32(r, root + 36, kDirectory | static_cast<uint32_t>(level2));
  Put16(r, level2 + 14, 1);
  Put32(r, level2 + 16, options.versionNameId);
  Put32(r, level2 + 20, kDirectory | static_cast<uint32_t>(level3));
  Put16(r, level3 + 14, 1);
  Put32(r, level3 + 16, 0x409);  // English (United States)
  Put32(r, level3 + 20, static_cast<uint32_t>(dataEntry));

  // VS_VERSIONINFO with its fixed part and no children.
  const size_t value = block + 40;
  const uint32_t blockLength = 40 + 52;
  Put16(r, block + 0, blockLength);
  Put16(r, block + 2, 52);
  Put16(r, block + 4, 0);
  PutWide(r, block + 6, "VS_VERSION_INFO");
  Put16(r, block + 6 + 30, 0);
  Put32(r, value + 0, 0xFEEF04BD);
  Put32(r, value + 4, 0x00010000);
  Put32(r, value + 8, (uint32_t{options.major} << 16) | options.minor);
  Put32(r, value + 12, (uint32_t{options.build} << 16) | options.revision);
  // The product version differs, so a reader that took it would be caught.
  Put32(r, value + 16, 0x00090008);
  Put32(r, value + 20, 0x00070006);
  Put32(r, value + 24, 0x3F);
  Put32(r, value + 32, 0x00040004);
  Put32(r, value + 36, 1);
  r.resize(value + 52, 0);
  Put32(r, dataEntry + 0, image.resourceRva + static_cast<uint32_t>(block));
  Put32(r, dataEntry + 4, blockLength);

  // Sections: a dummy code section at 0x200, then the resources at 0x400.
  const size_t text = 0x200;
  image.resources = 0x400;
  const size_t rawSize = Align(r.size(), 0x200);
  auto section = [&](size_t index, std::string_view name, uint32_t va, size_t virtualSize,
                     size_t raw, size_t rawAt) {
    const size_t at = image.sectionTable + index * 40;
    for (size_t i = 0; i < name.size(); ++i) b[at + i] = static_cast<uint8_t>(name[i]);
    Put32(b, at + 8, static_cast<uint32_t>(virtualSize));
    Put32(b, at + 12, va);
    Put32(b, at + 16, static_cast<uint32_t>(raw));
    Put32(b, at + 20, static_cast<uint32_t>(rawAt));
  };
  section(0, ".text", 0x1000, 0x10, 0x200, text);
  section(1, ".rsrc", image.resourceRva, r.size(), rawSize, image.resources);
  const size_t directoryAt = opt + countAt + 4 + 2 * 8;
  Put32(b, directoryAt, image.resourceRva);
  Put32(b, directoryAt + 4, static_cast<uint32_t>(r.size()));

  b.resize(image.resources, 0);
  b[text] = 0xC3;  // ret
  b.insert(b.end(), r.begin(), r.end());
  b.resize(image.resources + rawSize, 0);
  image.dataEntry = image.resources + dataEntry;
  image.versionBlock = image.resources + block;
  image.fixedInfo = image.resources + value;
  return image;
}

}  // namespace tarnex
