/*
 * Locates a ZIP archive's central directory, steps through its records and delivers the data of
 * the entry at hand. Opening an archive searches for the end record, which fixes the directory's
 * position and, for archives with data in front, a shift for the offsets. The goto calls move a
 * cursor from record to record, and opening an entry follows the current record to its local
 * header and sets up the read position. All of this works on one shared State, so the order is
 * open, goto, entry_open, entry_read, entry_close, with one entry open at a time. The byte source
 * has a single position, so reads seek first.
 */
#include "input/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_order.h"

namespace ryn {
namespace {

// Signatures as little-endian values: 0x04034b50 is stored as the bytes 'P', 'K', 3, 4.
constexpr std::uint32_t kLocalHeaderMagic = 0x04034b50;
constexpr std::uint32_t kCentralHeaderMagic = 0x02014b50;
constexpr std::uint32_t kEndHeaderMagic = 0x06054b50;
constexpr std::uint32_t kEndHeader64Magic = 0x06064b50;
constexpr std::uint32_t kEndLocator64Magic = 0x07064b50;
// Fixed part of each record; the variable-length name and extra field follow it.
constexpr std::int64_t kCentralItemSize = 46;
constexpr std::int64_t kLocalItemSize = 30;
constexpr std::int64_t kLocator64Size = 20;
// How far back from the end the end record is looked for.
constexpr std::int64_t kEndRecordMaxBack = 1 << 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kAesExtraId = 0x9901;

}  // namespace

// Everything tied to one open archive. close() resets it by assigning a fresh State, so a new
// field needs a default that means "closed".
struct ZipArchive::State {
  std::unique_ptr<ByteSource> source;
  std::uint64_t number_entry = 0;
  std::uint32_t disk_number_with_cd = 0;
  // Added to each entry's stated local header offset; 0 when the stated directory offset was
  // right.
  std::int64_t disk_offset_shift = 0;
  std::int64_t cd_offset = 0;
  std::int64_t cd_size = 0;
  // Offset of the record held in file_info, not of the one after it.
  std::int64_t cd_current_pos = 0;
  // True only while file_info holds a completely read record; a failed step or the end of the list
  // clears it.
  bool entry_scanned = false;
  ZipFileInfo file_info;
  // Variable lengths of the current central record, kept because goto_next_entry needs them to
  // find the next one.
  std::uint16_t filename_size = 0;
  std::uint16_t extrafield_size = 0;

  bool entry_opened = false;
  ZipFileInfo local_info;
  std::int64_t data_pos = 0;        // next compressed byte to read
  std::int64_t data_remaining = 0;  // compressed bytes left
  // Compressed bytes read so far; above 0 it makes entry_close compare the CRC.
  std::int64_t total_in = 0;
  // Running CRC-32 of the uncompressed bytes delivered so far.
  std::uint32_t entry_crc = 0;
  // True while zs owns zlib memory, that is from a successful inflateInit2 to end_inflate.
  bool inflating = false;
  bool stream_end = false;
  // zlib's internal state points back at this object, so it must not be copied or moved while
  // inflating is true.
  z_stream zs{};
  std::vector<std::uint8_t> in_buffer;

  // Reads exactly n bytes at offset; kZipEndOfStream on a short read.
  std::int32_t read_at(std::int64_t offset, void* dst, std::size_t n) {
    // Positions are signed sums, and disk_offset_shift can be negative; without this test the cast
    // below would make a negative one a huge offset.
    if (offset < 0) return kZipSeekError;
    if (!source->seek(static_cast<std::uint64_t>(offset))) return kZipEndOfStream;
    const std::size_t got = source->read(dst, n);
    if (got == n) return kZipOk;
    return source->good() ? kZipEndOfStream : kZipReadError;
  }

  std::int32_t read_cd();
  std::int32_t read_header(std::int64_t pos, bool local, ZipFileInfo& info,
                           std::uint16_t* name_size, std::uint16_t* extra_size);
  // Can be called at any time: the flag keeps inflateEnd from running twice or on a stream that
  // was never set up.
  void end_inflate() {
    if (inflating) inflateEnd(&zs);
    inflating = false;
  }
};

// Sets the directory's position, size and entry count from the end record, or from the zip64
// record where the plain fields are full. When neither possible directory position holds a central
// header, this still succeeds, and goto_first_entry reports the error or an empty list.
std::int32_t ZipArchive::State::read_cd() {
  const std::int64_t file_size = static_cast<std::int64_t>(source->size());
  const std::int64_t back = std::min(kEndRecordMaxBack, file_size);
  if (back < 4) return kZipFormatError;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(back));
  std::int32_t err = read_at(file_size - back, tail.data(), tail.size());
  if (err != kZipOk) return err;
  std::int64_t eocd_pos = -1;
  // Backwards, so the signature nearest the end of the file wins. In a file of 2,000,000 bytes the
  // tail starts at 951,424; a match at i = 1,048,554 gives position 1,999,978, which is 22 bytes
  // before the end.
  for (std::int64_t i = back - 4; i >= 0; --i) {
    if (read_le32(tail.data() + i) == kEndHeaderMagic) {
      eocd_pos = file_size - back + i;
      break;
    }
  }
  if (eocd_pos < 0) return kZipFormatError;

  std::uint8_t eocd[22];
  err = read_at(eocd_pos, eocd, sizeof eocd);
  if (err != kZipOk) return err;
  disk_number_with_cd = read_le16(eocd + 6);
  number_entry = read_le16(eocd + 8);
  const std::uint64_t number_entry_cd = read_le16(eocd + 10);
  // The count for this disk must equal the total, so an archive with entries spread over several
  // disks is refused.
  if (number_entry_cd != number_entry) return kZipFormatError;
  cd_size = read_le32(eocd + 12);
  cd_offset = read_le32(eocd + 16);

  std::int64_t eocd_pos64 = 0;
  // All-ones in the count or the offset says that the real value is in the zip64 record, which is
  // reached through a locator directly in front of the end record.
  if (number_entry_cd == 0xFFFF || cd_offset == 0xFFFFFFFF) {
    std::uint8_t locator[kLocator64Size];
    bool found = false;
    if (eocd_pos >= kLocator64Size &&
        read_at(eocd_pos - kLocator64Size, locator, sizeof locator) == kZipOk &&
        read_le32(locator) == kEndLocator64Magic) {
      const std::uint64_t offset = read_le64(locator + 8);
      std::uint8_t record[56];
      // The offset is unsigned in the file; one above the signed maximum would turn negative in
      // the cast.
      if (offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
          read_at(static_cast<std::int64_t>(offset), record, 4) == kZipOk &&
          read_le32(record) == kEndHeader64Magic) {
        found = true;
        eocd_pos64 = static_cast<std::int64_t>(offset);
        err = read_at(eocd_pos64, record, sizeof record);
        if (err != kZipOk) return err;
        // From here on the directory's end is measured against the zip64 record, since that
        // record, not the plain end record, follows the directory.
        eocd_pos = eocd_pos64;
        disk_number_with_cd = read_le32(record + 20);
        number_entry = read_le64(record + 24);
        if (number_entry != read_le64(record + 32)) return kZipFormatError;
        const std::uint64_t size64 = read_le64(record + 40);
        const std::uint64_t offset64 = read_le64(record + 48);
        if (size64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            offset64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return kZipFormatError;
        }
        cd_size = static_cast<std::int64_t>(size64);
        cd_offset = static_cast<std::int64_t>(offset64);
      }
    }
    if (!found && (number_entry == 0xFFFF || number_entry_cd != number_entry || cd_size == 0xFFFF ||
                   cd_offset == 0xFFFFFFFF)) {
      return kZipFormatError;
    }
  }

  // Data in front of the archive (a self-extractor stub, a prepended header) shifts every
  // offset; the central directory then ends where the end record starts.
  std::uint8_t sig[4];
  err = read_at(cd_offset, sig, 4);
  if (err != kZipOk) return err;
  if (read_le32(sig) != kCentralHeaderMagic) {
    // An end record beyond 4 GiB without a zip64 record cannot be described by 32-bit offsets, so
    // no shift is tried.
    if (eocd_pos > 0xFFFFFFFFll && eocd_pos64 == 0) return kZipFormatError;
    if (cd_size <= eocd_pos && read_at(eocd_pos - cd_size, sig, 4) == kZipOk &&
        read_le32(sig) == kCentralHeaderMagic) {
      // Example: stated offset 1000, size 200, end record at 1300. The directory is found at 1300
      // - 200 = 1100 and the shift is 100.
      const std::int64_t stated = cd_offset;
      cd_offset = eocd_pos - cd_size;
      disk_offset_shift = cd_offset - stated;
    }
  }
  if (eocd_pos < cd_offset) return kZipFormatError;
  // The directory cannot run into the end record, so a larger stated size is cut to the space
  // between them.
  if (eocd_pos - cd_offset < cd_size) cd_size = eocd_pos - cd_offset;
  return kZipOk;
}

// Reads one central or local header at pos, with its name and extra field, into info. On failure
// info may be partly filled, so callers must go by the status.
std::int32_t ZipArchive::State::read_header(std::int64_t pos, bool local, ZipFileInfo& info,
                                            std::uint16_t* name_size, std::uint16_t* extra_size) {
  info = ZipFileInfo{};
  std::uint8_t head[kCentralItemSize];
  const std::size_t head_size = local ? kLocalItemSize : kCentralItemSize;
  std::uint8_t magic[4];
  std::int32_t err = read_at(pos, magic, 4);
  // A directory that stops at the end of the file counts as the end of the list, not as damage.
  if (err == kZipEndOfStream) return kZipEndOfList;
  if (err != kZipOk) return err;
  const std::uint32_t m = read_le32(magic);
  // The walk ends on an end-record signature; the stated entry count plays no part in it.
  if (m == kEndHeaderMagic || m == kEndHeader64Magic) return kZipEndOfList;
  if (m != (local ? kLocalHeaderMagic : kCentralHeaderMagic)) return kZipFormatError;
  err = read_at(pos, head, head_size);
  if (err != kZipOk) return err;
  // A central header has one extra 16-bit field in front. Once that is passed, both layouts agree
  // up to the extra field's length, so the same offsets from p serve both.
  const std::uint8_t* p = head + 4;
  if (!local) {
    info.version_madeby = read_le16(p);
    p += 2;
  }
  info.version_needed = read_le16(p);
  info.flag = read_le16(p + 2);
  info.compression_method = read_le16(p + 4);
  info.crc = read_le32(p + 10);
  info.compressed_size = read_le32(p + 14);
  info.uncompressed_size = read_le32(p + 18);
  const std::uint16_t fn = read_le16(p + 22);
  const std::uint16_t ex = read_le16(p + 24);
  if (!local) {
    info.comment_size = read_le16(p + 26);
    info.disk_number = read_le16(p + 28);
    info.external_fa = read_le32(p + 32);
    info.disk_offset = read_le32(p + 36);
  }
  *name_size = fn;
  *extra_size = ex;
  info.filename.resize(fn);
  info.extrafield.resize(ex);
  if (fn > 0) {
    err = read_at(pos + static_cast<std::int64_t>(head_size), info.filename.data(), fn);
    if (err != kZipOk) return err;
  }
  if (ex > 0) {
    err = read_at(pos + static_cast<std::int64_t>(head_size) + fn, info.extrafield.data(), ex);
    if (err != kZipOk) return err;
  }
  // Only the fields the header marks with all-ones are present in the zip64 record, in order.
  std::size_t at = 0;
  // Each field is a 16-bit type, a 16-bit length and the data. A zip64 field with two sizes takes
  // 4 + 16 bytes, so `at` goes from 0 to 4 and then to 20.
  while (at + 4 <= info.extrafield.size()) {
    const std::uint8_t* f = info.extrafield.data() + at;
    const std::uint16_t type = read_le16(f);
    std::size_t length = read_le16(f + 2);
    at += 4;
    // A length that claims more than is left is cut, so reads through d stay inside the extra
    // field.
    length = std::min(length, info.extrafield.size() - at);
    const std::uint8_t* d = info.extrafield.data() + at;
    if (type == kZip64ExtraId && length >= 8) {
      std::size_t k = 0;
      // Takes the next 8-byte value and advances k. The order of the calls below therefore
      // matters: each value's place depends on which ones before it were present.
      auto take64 = [&](std::int64_t& value) {
        if (k + 8 > length) return kZipEndOfStream;
        const std::uint64_t v = read_le64(d + k);
        k += 8;
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return kZipFormatError;
        }
        value = static_cast<std::int64_t>(v);
        return kZipOk;
      };
      if (info.uncompressed_size == 0xFFFFFFFF && (err = take64(info.uncompressed_size)) != kZipOk)
        return err;
      if (info.compressed_size == 0xFFFFFFFF && (err = take64(info.compressed_size)) != kZipOk)
        return err;
      if (!local && info.disk_offset == 0xFFFFFFFF && (err = take64(info.disk_offset)) != kZipOk)
        return err;
      if (!local && info.disk_number == 0xFFFF) {
        if (k + 4 > length) return kZipEndOfStream;
        info.disk_number = read_le32(d + k);
      }
    } else if (type == kAesExtraId && length == 7) {
      const std::uint16_t version = read_le16(d);
      if ((version != 1 && version != 2) || d[2] != 'A' || d[3] != 'E') return kZipFormatError;
      // entry_open refuses an entry with this set, even when the real method taken from the field
      // is one it can read.
      info.aes_version = version;
      info.compression_method = read_le16(d + 5);
    }
    at += length;
  }
  return kZipOk;
}

ZipArchive::ZipArchive() : state_(std::make_unique<State>()) {}

ZipArchive::~ZipArchive() { close(); }

// Replaces any archive already open. If the end records can't be read the source is released
// again, so is_open() is true only after success.
std::int32_t ZipArchive::open(std::unique_ptr<ByteSource> source) {
  close();
  if (!source) return kZipOpenError;
  state_->source = std::move(source);
  const std::int32_t err = state_->read_cd();
  if (err != kZipOk) close();
  return err;
}

bool ZipArchive::is_open() const { return state_->source != nullptr; }

void ZipArchive::close() {
  // Must come before the reset: overwriting zs while it is active would lose the memory zlib holds
  // for it.
  state_->end_inflate();
  *state_ = State{};
}

std::uint64_t ZipArchive::number_entry() const { return state_->number_entry; }
std::uint64_t ZipArchive::source_size() const {
  return state_->source ? state_->source->size() : 0;
}
std::uint64_t ZipArchive::central_directory_size() const {
  return state_->source ? static_cast<std::uint64_t>(state_->cd_size) : 0;
}
std::uint32_t ZipArchive::disk_number_with_cd() const { return state_->disk_number_with_cd; }

// Reads into a local record and leaves the cursor and file_info alone, so it can be called in the
// middle of a walk.
bool ZipArchive::central_directory_stored_as_entry() {
  if (!is_open() || state_->number_entry == 0) return false;
  ZipFileInfo first;
  std::uint16_t fn = 0;
  std::uint16_t ex = 0;
  if (state_->read_header(state_->cd_offset, false, first, &fn, &ex) != kZipOk) return false;
  static constexpr char kName[] = "__cdcd__";
  return first.filename.size() == sizeof kName - 1 &&
         std::memcmp(first.filename.data(), kName, sizeof kName - 1) == 0;
}

std::int32_t ZipArchive::goto_first_entry() {
  if (!is_open()) return kZipParamError;
  // The result is dropped here and in goto_next_entry; a caller that wants the CRC verdict must
  // call entry_close itself before moving on.
  if (entry_is_open()) entry_close();
  state_->cd_current_pos = state_->cd_offset;
  state_->entry_scanned = false;
  const std::int32_t err = state_->read_header(state_->cd_current_pos, false, state_->file_info,
                                               &state_->filename_size, &state_->extrafield_size);
  state_->entry_scanned = err == kZipOk;
  return err;
}

std::int32_t ZipArchive::goto_next_entry() {
  // Once a step has failed or reached the end of the list, further calls give kZipParamError until
  // goto_first_entry succeeds.
  if (!is_open() || !state_->entry_scanned) return kZipParamError;
  if (entry_is_open()) entry_close();
  // Example: a record at 1000 with an 8-byte name, no extra field and no comment puts the next one
  // at 1000 + 46 + 8 = 1054.
  state_->cd_current_pos += kCentralItemSize + state_->filename_size + state_->extrafield_size +
                            state_->file_info.comment_size;
  state_->entry_scanned = false;
  const std::int32_t err = state_->read_header(state_->cd_current_pos, false, state_->file_info,
                                               &state_->filename_size, &state_->extrafield_size);
  state_->entry_scanned = err == kZipOk;
  return err;
}

const ZipFileInfo* ZipArchive::entry_info() const {
  return state_->entry_scanned ? &state_->file_info : nullptr;
}

std::int32_t ZipArchive::entry_open() {
  State& s = *state_;
  if (!is_open() || !s.entry_scanned) return kZipParamError;
  if (s.entry_opened) entry_close();
  const ZipFileInfo& info = s.file_info;
  // Both values come from the file, so their sum is checked before it can overflow.
  if (s.disk_offset_shift > 0 &&
      info.disk_offset > std::numeric_limits<std::int64_t>::max() - s.disk_offset_shift) {
    return kZipFormatError;
  }
  std::int64_t local_pos = info.disk_offset + s.disk_offset_shift;
  std::uint16_t fn = 0;
  std::uint16_t ex = 0;
  std::int32_t err = s.read_header(local_pos, true, s.local_info, &fn, &ex);
  if (err == kZipFormatError && s.disk_offset_shift > 0) {
    // The shift guessed for the central directory may not apply to the entries.
    if (s.read_header(info.disk_offset, true, s.local_info, &fn, &ex) == kZipOk) {
      // The stated offset proved right, so the shift is dropped for the remaining entries of this
      // archive too.
      s.disk_offset_shift = 0;
      local_pos = info.disk_offset;
      err = kZipOk;
    }
  }
  if (err != kZipOk) return err;
  // Method 0 is stored and 8 is deflate. The central record decides; the local header's method is
  // not compared with it.
  if (info.compression_method != 0 && info.compression_method != 8) return kZipSupportError;
  if (info.aes_version != 0) return kZipSupportError;

  // The lengths come from the local header, since its name and extra field may differ in size from
  // the central ones. At 100 with a 5-byte name and no extra field, the data starts at 135.
  s.data_pos = local_pos + kLocalItemSize + fn + ex;
  // The central record's compressed size bounds what is read for either method.
  s.data_remaining = info.compressed_size;
  s.total_in = 0;
  s.entry_crc = 0;
  s.stream_end = false;
  if (info.compression_method == 8) {
    s.zs = z_stream{};
    // Negative window bits select raw deflate, because ZIP entries carry no zlib header or
    // trailer.
    if (inflateInit2(&s.zs, -MAX_WBITS) != Z_OK) return kZipMemError;
    s.inflating = true;
    s.in_buffer.resize(64 * 1024);
  }
  s.entry_opened = true;
  return kZipOk;
}

bool ZipArchive::entry_is_open() const { return state_->entry_opened; }

const ZipFileInfo* ZipArchive::local_info() const {
  return state_->entry_opened ? &state_->local_info : nullptr;
}

// May return fewer bytes than asked for, so callers repeat until 0 or a negative status.
// Compressed input left in in_buffer stays in zs for the next call, which is why only the output
// side is set anew.
std::int32_t ZipArchive::entry_read(void* buffer, std::int32_t len) {
  State& s = *state_;
  if (!s.entry_opened || buffer == nullptr || len <= 0) return kZipParamError;
  if (s.file_info.compressed_size == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (!s.inflating) {
    const std::int64_t want = std::min<std::int64_t>(len, s.data_remaining);
    if (want <= 0) return 0;
    // Seeks each time because header reads between two calls can move the shared source.
    if (!s.source->seek(static_cast<std::uint64_t>(s.data_pos))) return 0;
    const std::size_t got = s.source->read(out, static_cast<std::size_t>(want));
    if (got == 0) return s.source->good() ? 0 : kZipReadError;
    s.data_pos += static_cast<std::int64_t>(got);
    s.data_remaining -= static_cast<std::int64_t>(got);
    s.total_in += static_cast<std::int64_t>(got);
    s.entry_crc = static_cast<std::uint32_t>(crc32(s.entry_crc, out, static_cast<uInt>(got)));
    return static_cast<std::int32_t>(got);
  }
  if (s.stream_end) return 0;
  s.zs.next_out = out;
  s.zs.avail_out = static_cast<uInt>(len);
  while (s.zs.avail_out > 0 && !s.stream_end) {
    if (s.zs.avail_in == 0) {
      if (s.data_remaining <= 0) {
        // The stated compressed size ends before the deflate stream does.
        if (s.zs.avail_out == static_cast<uInt>(len)) return kZipDataError;
        // Output made in this call is delivered first; the next call finds no input left and
        // returns kZipDataError.
        break;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(s.data_remaining, s.in_buffer.size()));
      if (!s.source->seek(static_cast<std::uint64_t>(s.data_pos))) return kZipDataError;
      const std::size_t got = s.source->read(s.in_buffer.data(), want);
      if (got == 0) return s.source->good() ? kZipDataError : kZipReadError;
      s.data_pos += static_cast<std::int64_t>(got);
      s.data_remaining -= static_cast<std::int64_t>(got);
      s.total_in += static_cast<std::int64_t>(got);
      s.zs.next_in = s.in_buffer.data();
      s.zs.avail_in = static_cast<uInt>(got);
    }
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      s.stream_end = true;
    } else if (rc == Z_MEM_ERROR) {
      return kZipMemError;
    } else if (rc == Z_BUF_ERROR) {
      // No progress possible with the input at hand: read more, or stop above.
      if (s.zs.avail_in != 0) return kZipBufError;
    } else if (rc != Z_OK) {
      return kZipDataError;
    }
  }
  // Example: len 1000 with avail_out 400 left means that 600 bytes were produced.
  const auto produced = static_cast<std::int32_t>(static_cast<uInt>(len) - s.zs.avail_out);
  if (produced > 0) {
    s.entry_crc = static_cast<std::uint32_t>(crc32(s.entry_crc, out, static_cast<uInt>(produced)));
  }
  return produced;
}

std::int32_t ZipArchive::entry_close() {
  State& s = *state_;
  if (!s.entry_opened) return kZipParamError;
  std::int32_t err = kZipOk;
  // Like other ZIP libraries, only an entry whose data was read can be checked.
  if (s.total_in > 0 && s.entry_crc != s.file_info.crc) err = kZipCrcError;
  s.end_inflate();
  s.entry_opened = false;
  s.in_buffer.clear();
  return err;
}

}  // namespace ryn
