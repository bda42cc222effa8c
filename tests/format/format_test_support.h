// Helpers of the format tests: a status listener that keeps every record, little-endian
// byte builders for extra areas, and central and local header records made from an entry's
// point of view.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/operation_status.h"
#include "format/header_central.h"
#include "format/header_local.h"

namespace tarnex::testing {

using Bytes = std::vector<uint8_t>;

// Keeps (code, severity) of every record in order.
class RecordingListener : public StatusListener {
 public:
  bool OnWarning(ZipEntry*, OperationStatus& s) override { return Keep(s); }
  bool OnSkip(ZipEntry*, OperationStatus& s) override { return Keep(s); }
  bool OnError(ZipEntry*, OperationStatus& s) override { return Keep(s); }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const auto& r : records) codes.push_back(r.first);
    return codes;
  }
  std::vector<std::pair<int32_t, int32_t>> records;

 private:
  bool Keep(OperationStatus& s) {
    records.emplace_back(s.lastCode, s.lastSeverity);
    return true;
  }
};

// A status with a recording listener, for one test.
struct Recorder {
  RecordingListener listener;
  OperationStatus status{&listener};
  std::vector<int32_t> Codes() const { return listener.Codes(); }
};

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutText(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
}
inline void PutBytes(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// One extra field: ID, size of `data`, data.
inline Bytes Field(uint16_t id, const Bytes& data) {
  Bytes b;
  Put16(b, id);
  Put16(b, static_cast<uint16_t>(data.size()));
  PutBytes(b, data);
  return b;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) PutBytes(b, p);
  return b;
}

// Extended time stamp data: flags, then the given times.
inline Bytes ExtTime(uint8_t flags, std::initializer_list<uint32_t> times) {
  Bytes b{flags};
  for (uint32_t t : times) Put32(b, t);
  return b;
}

// A central header record as a reader leaves it (name, comment and extra area set).
inline CentralHeaderRecord Central(std::string_view name, const Bytes& extra = {},
                                   uint16_t flags = 0, uint16_t madeBy = 20) {
  CentralHeaderRecord r;
  r.versionMadeBy = madeBy;
  r.versionNeeded = 20;
  r.flags = flags;
  r.method = 8;
  r.dosTime = 0x6000;  // 12:00:00
  r.dosDate = 0x5721;  // 2023-09-01
  r.crc32 = 0x12345678;
  r.compressedSize = 100;
  r.uncompressedSize = 200;
  r.nameLength = static_cast<uint16_t>(name.size());
  r.extraLength = static_cast<uint16_t>(extra.size());
  r.name = std::string(name);
  r.comment = std::string();
  std::copy(extra.begin(), extra.end(), r.extra.begin());
  return r;
}

// The local header that matches Central() for the same arguments.
inline LocalHeaderRecord Local(const CentralHeaderRecord& c, const Bytes& extra = {}) {
  LocalHeaderRecord r;
  r.versionNeeded = c.versionNeeded;
  r.flags = c.flags;
  r.method = c.method;
  r.dosTime = c.dosTime;
  r.dosDate = c.dosDate;
  r.crc32 = c.crc32;
  r.compressedSize = c.compressedSize;
  r.uncompressedSize = c.uncompressedSize;
  r.nameLength = c.nameLength;
  r.extraLength = static_cast<uint16_t>(extra.size());
  r.name = c.name;
  std::copy(extra.begin(), extra.end(), r.extra.begin());
  return r;
}

inline Bytes AreaOf(const CentralHeaderRecord& r) {
  return Bytes(r.extra.begin(), r.extra.begin() + r.extraLength);
}
inline Bytes AreaOf(const LocalHeaderRecord& r) {
  return Bytes(r.extra.begin(), r.extra.begin() + r.extraLength);
}

}  // namespace tarnex::testing
