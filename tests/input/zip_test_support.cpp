/*
 * Turns a description of an archive into ZIP bytes and supplies the file helpers with which tests
 * store archives and compare unpacked trees. Values flow from the entry fields through
 * little-endian writers into local headers, while the matching central records gather in a second
 * string that is appended after the last entry. Fields left unset are computed from the data;
 * fields that are set go in as given, which is how a test makes one header contradict another.
 * Nothing here checks that the result is a valid archive.
 */
#include "zip_test_support.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/file_bytes.h"
#include "support/run_quiet.h"

namespace qelvo_test {

// Leaves the optional overrides unset, so build_zip derives method, CRC, sizes and local name.
// Tests then set only the field that should be wrong.
ZipTestEntry file(const std::string& name, const std::string& data, bool deflate) {
  ZipTestEntry e;
  e.name = name;
  e.data = data;
  e.deflate = deflate;
  return e;
}

ZipTestArchive archive_of(std::vector<ZipTestEntry> entries) {
  ZipTestArchive a;
  a.entries = std::move(entries);
  return a;
}

// Low byte first: 0x1234 becomes 34 12. The brace list carries its own length, so a zero byte
// stays in the string instead of ending it.
std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The low half goes first, so 0x02014b50 comes out as 50 4B 01 02, the "PK" signature of a central
// record.
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}
std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  // Negative window bits ask zlib for a raw deflate stream without its header and checksum, the
  // form ZIP stores for method 8.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Room for the worst case lets one deflate call finish the whole stream. Anything but
  // Z_STREAM_END is then a real failure, not a call for more output space.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Cuts the buffer to the bytes written; the zero padding would otherwise count as compressed
  // data.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The length field has 16 bits, so the payload must stay below 65,536 bytes.
std::string extra_field(std::uint16_t id, const std::string& payload) {
  return le16(id) + le16(static_cast<std::uint16_t>(payload.size())) + payload;
}

std::string unicode_path_extra(const std::string& raw_name, const std::string& utf8_name,
                               std::uint8_t version) {
  // The CRC is taken over the name as stored in the header. It lets a reader tell whether the
  // Unicode name still belongs to that stored name.
  const auto crc = static_cast<std::uint32_t>(crc32(
      0L, reinterpret_cast<const Bytef*>(raw_name.data()), static_cast<uInt>(raw_name.size())));
  return extra_field(0x7075, std::string(1, static_cast<char>(version)) + le32(crc) + utf8_name);
}

std::string build_zip(const ZipTestArchive& archive) {
  std::string out = archive.prefix;
  // Offsets are counted from the end of the prefix: with a 77-byte prefix the first local header
  // lies at byte 77 but is recorded as offset 0.
  const std::size_t base = out.size();
  std::string central;
  auto central_record = [&](const ZipTestEntry& e, std::uint64_t offset, std::uint32_t crc,
                            std::uint64_t csize, std::uint64_t usize, std::uint16_t method,
                            std::uint16_t flags) {
    std::string extra = e.central_extra;
    // With zip64 the three 32-bit fields below hold all ones and the real values move here, in the
    // order the format demands: uncompressed size, compressed size, offset. The fixed part has the
    // two sizes the other way round.
    if (e.zip64) extra = extra_field(0x0001, le64(usize) + le64(csize) + le64(offset)) + extra;
    std::string r = le32(0x02014b50) + le16(e.version_made_by) + le16(e.zip64 ? 45 : 20) +
                    le16(flags) + le16(method) + le32(0x21000000) + le32(crc) +
                    le32(e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(csize)) +
                    le32(e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize)) +
                    le16(static_cast<std::uint16_t>(e.name.size())) +
                    le16(static_cast<std::uint16_t>(extra.size())) + le16(0) +
                    le16(e.disk_number.value_or(0)) + le16(0) + le32(e.external_attributes) +
                    le32(e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    return r + e.name + extra;
  };
  for (const ZipTestEntry& e : archive.entries) {
    const std::string payload = e.deflate ? deflate_raw(e.data) : e.data;
    const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
    std::uint16_t flags = e.flags;
    if (e.data_descriptor) flags |= 0x0008;
    const auto real_crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // An override of crc reaches both headers and the descriptor, while local_crc changes the
    // local header alone. The sizes have no local override, so they differ only when a descriptor
    // is used.
    const std::uint32_t crc = e.crc.value_or(real_crc);
    const std::uint64_t csize = e.compressed_size.value_or(payload.size());
    const std::uint64_t usize = e.uncompressed_size.value_or(e.data.size());
    // Must be taken before the local header is appended, since it is the position where that
    // header starts.
    const std::uint64_t offset = out.size() - base;
    const std::string local_name = e.local_name.value_or(e.name);
    std::string local_extra = e.local_extra;
    std::uint32_t l_crc = e.local_crc.value_or(crc);
    std::uint64_t l_csize = csize;
    std::uint64_t l_usize = usize;
    // Has to come before the zip64 field is built, so that the field carries the zeros too. An
    // explicit local_crc survives, which gives a descriptor entry with a wrong local CRC.
    if (e.data_descriptor) l_crc = e.local_crc.value_or(0), l_csize = 0, l_usize = 0;
    if (e.zip64) local_extra = extra_field(0x0001, le64(l_usize) + le64(l_csize)) + local_extra;
    out += le32(0x04034b50) + le16(e.zip64 ? 45 : 20) + le16(e.local_flags.value_or(flags)) +
           le16(e.local_method.value_or(method)) + le32(0x21000000) + le32(l_crc) +
           le32(e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(l_csize)) +
           le32(e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(l_usize)) +
           le16(static_cast<std::uint16_t>(local_name.size())) +
           le16(static_cast<std::uint16_t>(local_extra.size())) + local_name + local_extra +
           payload;
    if (e.data_descriptor) {
      out += le32(0x08074b50) + le32(crc) + le32(static_cast<std::uint32_t>(csize)) +
             le32(static_cast<std::uint32_t>(usize));
    }
    // Gets the values without the local overrides, so a set local_flags or local_method makes the
    // two headers disagree.
    central += central_record(e, offset, crc, csize, usize, method, flags);
  }
  // These entries have sound local headers and central records but are not in the declared count.
  // With three entries and one extra, the directory holds 4 records and the end record says 3.
  for (int i = 0; i < archive.extra_central_records; ++i) {
    ZipTestEntry extra;
    extra.name = "extra" + std::to_string(i) + ".txt";
    const std::uint64_t offset = out.size() - base;
    out += le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le32(0x21000000) + le32(0) + le32(0) +
           le32(0) + le16(static_cast<std::uint16_t>(extra.name.size())) + le16(0) + extra.name;
    central += central_record(extra, offset, 0, 0, 0, 0, 0);
  }
  // Taken before the directory is appended; afterwards it would point at the end of the directory.
  const std::uint64_t cd_offset = out.size() - base;
  out += central;
  const std::uint64_t count =
      archive.declared_count ? *archive.declared_count : archive.entries.size();
  if (archive.zip64_end) {
    const std::uint64_t end64 = out.size() - base;
    // 44 is the size of what follows the size field: two 16-bit, two 32-bit and four 64-bit
    // values, 4 + 8 + 32 bytes.
    out += le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(count) +
           le64(count) + le64(central.size()) + le64(cd_offset);
    out += le32(0x07064b50) + le32(0) + le64(end64) + le32(1);
    // All ones in the counts, size and offset send the reader to the zip64 record, which it finds
    // through the locator just before.
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF) + le32(0xFFFFFFFFu) +
           le32(0xFFFFFFFFu);
  } else {
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(static_cast<std::uint16_t>(count)) +
           le16(static_cast<std::uint16_t>(count)) +
           le32(static_cast<std::uint32_t>(central.size())) +
           le32(static_cast<std::uint32_t>(cd_offset));
  }
  // Completes either form of end record. Only the comment is covered by the length; trailing bytes
  // lie outside the archive.
  out += le16(static_cast<std::uint16_t>(archive.comment.size())) + archive.comment;
  out += archive.trailing;
  return out;
}

void write_text_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open as well, since writing to a stream that did not open leaves it
  // in the failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text_file(const std::filesystem::path& path) { return read_all(path); }

std::map<std::string, std::string> tree_contents(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (std::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    // Links are tested first because is_regular_file follows them and would record the target's
    // bytes. Folders get no entry, so an empty folder does not show in the result.
    if (it->is_symlink()) {
      out[relative] = "link:" + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[relative] = read_text_file(it->path());
    }
  }
  return out;
}

// Returns false, with out untouched, when unzip is absent or fails. The scratch folder should
// start empty, because everything found under it is reported as unpacked.
bool unzip_contents(const std::string& archive, const std::filesystem::path& scratch,
                    std::map<std::string, std::string>& out) {
  if (!std::filesystem::exists("/usr/bin/unzip")) return false;
  std::filesystem::create_directories(scratch);
  // unzip writes names it cannot show in the locale as "#Uxxxx": it always gets UTF-8 text.
  const int status = run_quiet({"/usr/bin/unzip", "-qq", "-o", archive, "-d", scratch.string()});
  // Exit codes 1 and 2 still pass, so an archive that unzip complains about can be compared by
  // what it unpacked.
  if (status < 0 || status > 2) return false;
  // unzip restores stored modes; a read-only file must still be readable here.
  out = tree_contents(scratch);
  return true;
}

std::filesystem::path go_zip_testdata() {
  const std::filesystem::path dir = "/usr/share/go-1.19/src/archive/zip/testdata";
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path();
}

}  // namespace qelvo_test
