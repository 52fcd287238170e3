#include "engine/imageio/pixel_data_check.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/imageio/file_reader.h"
#include "engine/imageio/image_messages.h"
#include "engine/imageio/png_file.h"

namespace {

// The pixels a header declares and whether the file's bytes cover them.
struct Declared {
  uint64_t width = 0, height = 0;
  bool covered = true;
  std::string why;  // what is missing, where the format says more than the bytes
};

// Reads the file forward from an offset in blocks: the run-length and text walks below read
// every byte once.
class ForwardBytes {
 public:
  ForwardBytes(FileReader& file, uint64_t offset) : file_(file), next_(offset) {}
  // The next byte; false at the end of the file.
  bool next(unsigned char& byte) {
    if (at_ == block_.size()) {
      const uint64_t left = next_ < file_.size() ? file_.size() - next_ : 0;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, 1u << 16));
      if (count == 0) return false;
      block_.resize(count);
      if (!file_.readAt(next_, block_.data(), count)) return false;
      next_ += count;
      at_ = 0;
    }
    byte = block_[at_++];
    return true;
  }
  // Passes over count bytes; false when the file ends first.
  bool skip(uint64_t count) {
    const uint64_t inBlock = std::min<uint64_t>(count, block_.size() - at_);
    at_ += static_cast<size_t>(inBlock);
    count -= inBlock;
    if (count == 0) return true;
    if (count > file_.size() || next_ > file_.size() - count) return false;
    next_ += count;
    return true;
  }

 private:
  FileReader& file_;
  uint64_t next_;
  std::vector<unsigned char> block_;
  size_t at_ = 0;
};

// BMP run-length data (compression 1, 8 bits, or 2, 4 bits): pairs of a count and a colour, or a
// zero and an escape (0 end of line, 1 end of picture, 2 a move right and down, n > 2 n pixels
// given as they are, padded to 16 bits). The data covers the picture when it reaches its end
// marker or its last row before the file ends.
bool bmpRunsCover(FileReader& file, uint64_t offset, uint64_t width, uint64_t height, int bits) {
  ForwardBytes in(file, offset);
  uint64_t row = 0, column = 0;
  unsigned char count = 0, value = 0;
  while (row < height) {
    // A last line may end with the file rather than with its end marker.
    if (!in.next(count) || !in.next(value)) return row + 1 >= height && column >= width;
    if (count > 0) {
      column += count;
      continue;
    }
    if (value == 0) {
      ++row;
      column = 0;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      unsigned char right = 0, down = 0;
      if (!in.next(right) || !in.next(down)) return false;
      column += right;
      row += down;
    } else {
      const uint64_t bytes = bits == 8 ? value : (uint64_t{value} + 1) / 2;
      if (!in.skip(bytes + (bytes & 1))) return false;
      column += value;
    }
    if (column >= width && width > 0) {
      // A line that runs past its end continues on the next.
      row += column / width;
      column %= width;
    }
  }
  return true;
}

Declared bmp(FileReader& file) {
  Declared d;
  unsigned char h[54] = {};
  if (!file.readAt(0, h, 18) || h[0] != 'B' || h[1] != 'M') return d;
  const uint64_t pixelsAt = littleEndian32(h + 10);
  const uint32_t headerSize = littleEndian32(h + 14);
  uint64_t bits = 0;
  uint32_t compression = 0;
  if (headerSize == 12) {  // OS/2 1.x
    if (!file.readAt(0, h, 26)) return d;
    d.width = littleEndian16(h + 18);
    d.height = littleEndian16(h + 20);
    bits = littleEndian16(h + 24);
  } else if (headerSize >= 40) {
    if (!file.readAt(0, h, 54)) return d;
    d.width = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(littleEndian32(h + 18))));
    d.height = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(littleEndian32(h + 22))));
    bits = littleEndian16(h + 28);
    compression = littleEndian32(h + 30);
  } else {
    return d;
  }
  if (compression == 1 || compression == 2) {
    d.covered = bmpRunsCover(file, pixelsAt, d.width, d.height, compression == 1 ? 8 : 4);
  } else if (compression == 0 || compression == 3 || compression == 6) {
    // Rows of whole 32-bit words; the last row's padding may be left out.
    // (128-bit: a header may declare sizes whose product does not fit 64 bits.)
    using Wide = unsigned __int128;
    const Wide rowBytes = (Wide{d.width} * bits + 31) / 32 * 4;
    const Wide needed =
        d.height == 0 ? 0 : rowBytes * (d.height - 1) + (Wide{d.width} * bits + 7) / 8;
    d.covered = pixelsAt <= file.size() && needed <= file.size() - pixelsAt;
  }
  return d;
}

Declared tga(FileReader& file) {
  Declared d;
  unsigned char h[18];
  if (!file.readAt(0, h, sizeof h)) return d;
  const unsigned type = h[2];
  d.width = littleEndian16(h + 12);
  d.height = littleEndian16(h + 14);
  const uint64_t pixelBytes = (uint64_t{h[16]} + 7) / 8;
  const uint64_t mapBytes = h[1] ? littleEndian16(h + 5) * ((uint64_t{h[7]} + 7) / 8) : 0;
  const uint64_t pixelsAt = 18 + uint64_t{h[0]} + mapBytes;
  const uint64_t pixels = d.width * d.height;
  if (type == 1 || type == 2 || type == 3) {
    d.covered = pixelsAt <= file.size() && pixels * pixelBytes <= file.size() - pixelsAt;
  } else if (type == 9 || type == 10 || type == 11) {
    // Packets: a header byte, then one pixel repeated (high bit set) or that many pixels.
    ForwardBytes in(file, pixelsAt);
    uint64_t covered = 0;
    unsigned char packet = 0;
    while (covered < pixels) {
      if (!in.next(packet)) break;
      const uint64_t count = (packet & 0x7Fu) + 1u;
      if (!in.skip(packet & 0x80u ? pixelBytes : count * pixelBytes)) break;
      covered += count;
    }
    d.covered = covered >= pixels;
  }
  return d;
}

// A PNM header: the magic "P1" to "P6", the width, the height and (but for bitmaps) the largest
// sample, separated by blanks and "#" comments; one blank before the pixels.
bool pnmNumber(ForwardBytes& in, uint64_t& value, unsigned char& after) {
  unsigned char c = 0;
  do {
    if (!in.next(c)) return false;
    if (c == '#')
      while (c != '\n' && c != '\r')
        if (!in.next(c)) return false;
  } while (std::isspace(c) || c == '\n' || c == '\r');
  if (!std::isdigit(c)) return false;
  value = 0;
  while (std::isdigit(c)) {
    // Beyond any size a reader takes; kept small enough that the products below do not wrap.
    value = std::min<uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), uint64_t{1} << 30);
    if (!in.next(c)) {
      c = 0;
      break;
    }
  }
  after = c;
  return true;
}

Declared pnm(FileReader& file) {
  Declared d;
  unsigned char magic[2];
  if (!file.readAt(0, magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return d;
  const int kind = magic[1] - '0';
  ForwardBytes in(file, 2);
  uint64_t largest = 1;
  unsigned char after = 0;
  if (!pnmNumber(in, d.width, after) || !pnmNumber(in, d.height, after)) return d;
  if (kind != 1 && kind != 4 && !pnmNumber(in, largest, after)) return d;
  const uint64_t samples = (kind == 3 || kind == 6) ? 3 : 1;
  const uint64_t sampleBytes = largest > 255 ? 2 : 1;
  if (kind >= 4) {
    const uint64_t rowBytes = kind == 4 ? (d.width + 7) / 8 : d.width * samples * sampleBytes;
    d.covered = in.skip(rowBytes * d.height);  // the one blank after the header is read
    return d;
  }
  // Text: numbers separated by blanks; a bitmap's digits may follow one another.
  const uint64_t wanted = d.width * d.height * samples;
  uint64_t found = 0;
  bool inNumber = false;
  unsigned char c = 0;
  while (found < wanted && in.next(c)) {
    if (kind == 1) {
      if (c == '0' || c == '1') ++found;
    } else if (std::isdigit(c)) {
      if (!inNumber) ++found;
      inNumber = true;
    } else {
      inNumber = false;
    }
  }
  // A number cut in the middle of its digits is a whole number only when the file ends there.
  d.covered = found >= wanted;
  return d;
}

// PSD (version 1) and PSB (version 2): after the header, three sections of a length and their
// bytes (colour mode data, image resources, layers and masks: PSB gives the last a length of 8
// bytes), then the merged picture: its compression (0 raw, 1 PackBits) and either every channel's
// rows as they are or a table of every row's byte count followed by those bytes.
Declared psd(FileReader& file) {
  Declared d;
  unsigned char h[26];
  if (!file.readAt(0, h, sizeof h) || std::memcmp(h, "8BPS", 4) != 0) return d;
  const unsigned version = h[4] << 8 | h[5];
  if (version != 1 && version != 2) return d;
  const uint64_t channels = uint64_t{h[12]} << 8 | h[13];
  d.height = bigEndian32(h + 14);
  d.width = bigEndian32(h + 18);
  const uint64_t depth = uint64_t{h[22]} << 8 | h[23];
  uint64_t at = sizeof h;
  for (int section = 0; section < 3; ++section) {
    unsigned char length[8] = {};
    const bool wide = version == 2 && section == 2;
    if (!file.readAt(at, length, wide ? 8 : 4)) {
      d.covered = false;
      return d;
    }
    const uint64_t bytes =
        wide ? uint64_t{bigEndian32(length)} << 32 | bigEndian32(length + 4) : bigEndian32(length);
    at += (wide ? 8 : 4) + bytes;
  }
  unsigned char compression[2];
  if (!file.readAt(at, compression, 2)) {
    d.covered = false;
    return d;
  }
  at += 2;
  const uint64_t rows = channels * d.height;
  using Wide = unsigned __int128;
  const uint64_t left = at <= file.size() ? file.size() - at : 0;
  if (compression[1] == 0 && compression[0] == 0) {
    d.covered = Wide{rows} * ((d.width * depth + 7) / 8) <= left;
  } else if (compression[1] == 1 && compression[0] == 0) {
    const uint64_t countBytes = version == 2 ? 4 : 2;
    if (Wide{rows} * countBytes > left) {
      d.covered = false;
      return d;
    }
    ForwardBytes in(file, at);
    uint64_t coded = 0;
    for (uint64_t row = 0; row < rows; ++row) {
      uint64_t count = 0;
      for (uint64_t i = 0; i < countBytes; ++i) {
        unsigned char byte = 0;
        in.next(byte);
        count = count << 8 | byte;
      }
      coded += count;
    }
    d.covered = coded <= left - rows * countBytes;
  }
  return d;
}

// The most an LZW coder gives from `codes` codes: each code adds at most one entry to the code
// table, one longer than the longest before it, and no entry is longer than the table (4096).
uint64_t lzwLargestOutput(uint64_t codes) {
  const uint64_t growing = std::min<uint64_t>(codes, 4094);  // entries of 2 to 4095
  return growing * (growing + 3) / 2 + (codes - growing) * 4096;
}

// GIF: the first picture's size (its image descriptor) against its LZW data. Each code adds at
// most one entry to the code table, one pixel longer than the longest before it, and no entry is
// longer than the table (4096): n codes give at most the sum of min(k + 2, 4096) pixels over
// k < n, and the data of b bytes holds at most 8b / (minimum code size + 1) codes.
Declared gif(FileReader& file) {
  Declared d;
  unsigned char h[13];
  if (!file.readAt(0, h, sizeof h) || std::memcmp(h, "GIF8", 4) != 0) return d;
  uint64_t at = 13 + (h[10] & 0x80u ? 3u * (2u << (h[10] & 7u)) : 0u);
  unsigned char block[10];
  // Extensions ("!", label, sub-blocks) until the first image descriptor (",").
  while (file.readAt(at, block, 1) && block[0] == '!') {
    at += 2;
    for (unsigned char size = 1; size != 0; at += 1 + uint64_t{size})
      if (!file.readAt(at, &size, 1)) return d;
  }
  if (!file.readAt(at, block, 10) || block[0] != ',') return d;
  d.width = littleEndian16(block + 5);
  d.height = littleEndian16(block + 7);
  at += 10 + (block[9] & 0x80u ? 3u * (2u << (block[9] & 7u)) : 0u);
  unsigned char minimumCodeSize = 0;
  if (!file.readAt(at++, &minimumCodeSize, 1)) return d;
  uint64_t dataBytes = 0;
  for (unsigned char size = 1; size != 0; at += 1 + uint64_t{size}) {
    if (!file.readAt(at, &size, 1)) break;
    dataBytes += size;
  }
  const uint64_t codes = dataBytes * 8 / (std::min<unsigned>(minimumCodeSize, 11u) + 1u);
  d.covered = d.width * d.height <= lzwLargestOutput(codes);
  return d;
}

// JPEG: every 8 x 8 block of a component takes at least one bit of coded data (its DC
// difference), and one block of a component sampled at a sixteenth of the largest rate covers
// 1024 pixels: a file of b bytes holds at most 8192 b pixels.
Declared jpeg(FileReader& file) {
  Declared d;
  unsigned char marker[4];
  if (!file.readAt(0, marker, 2) || marker[0] != 0xFF || marker[1] != 0xD8) return d;
  for (uint64_t at = 2; file.readAt(at, marker, 4) && marker[0] == 0xFF;) {
    const unsigned type = marker[1];
    const bool frame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
    if (frame) {
      unsigned char size[5];
      if (!file.readAt(at + 4, size, sizeof size)) return d;
      d.height = uint64_t{size[1]} << 8 | size[2];
      d.width = uint64_t{size[3]} << 8 | size[4];
      d.covered = d.width * d.height <= file.size() * 8192;
      return d;
    }
    if (type == 0xDA || type == 0xD9) return d;  // a scan before any frame: not checked here
    at += 2 + (uint64_t{marker[2]} << 8 | marker[3]);
  }
  return d;
}

// TIFF: the first picture's strips or tiles. Each must hold data (the TIFF library fills one of
// no bytes with black as a "sparse" part) within the file, and its bytes at the most its coder
// can expand must reach what it declares once decoded: uncompressed 1 to 1, PackBits 128 bytes
// from 2, deflate 1032 to 1, LZW the code table's growth from 9-bit codes, JPEG 8192 pixels per
// byte (as a JPEG file's), CCITT fax at least one bit per row. Other coders are checked for data
// only.
Declared tiffStrips(FileReader& file, const std::string& path) {
  Declared d;
  const ImageMessages quiet;
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
  if (!tif) return d;
  uint32_t width = 0, height = 0;
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  d.width = width;
  d.height = height;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t parts = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint32_t rowsPerStrip = height, tileWidth = 0, tileLength = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  }
  const uint32_t planes = planar == PLANARCONFIG_SEPARATE && samples > 0 ? samples : 1;
  const uint32_t perPlane = std::max<uint32_t>(1, parts / planes);
  uint32_t empty = 0;
  bool shortOfData = false;
  for (uint32_t part = 0; part < parts && width > 0 && height > 0; ++part) {
    const uint64_t count = TIFFGetStrileByteCount(tif, part);
    const uint64_t offset = TIFFGetStrileOffset(tif, part);
    if (count == 0) {
      ++empty;
      continue;
    }
    // The rows and bytes the part declares once decoded (a last strip may have fewer rows).
    uint64_t rows = tileLength, columns = tileWidth, decoded = 0;
    if (tiled) {
      decoded = TIFFTileSize64(tif);
    } else {
      const uint64_t first = uint64_t{part % perPlane} * rowsPerStrip;
      rows = first < height ? std::min<uint64_t>(rowsPerStrip, height - first) : 0;
      columns = width;
      decoded = TIFFVStripSize64(tif, static_cast<uint32_t>(rows));
    }
    const uint64_t bytes = offset < file.size() ? std::min(count, file.size() - offset) : 0;
    using Wide = unsigned __int128;
    bool holds = true;
    switch (compression) {
      case COMPRESSION_NONE:
        holds = bytes >= decoded;
        break;
      case COMPRESSION_PACKBITS:
        holds = Wide{(bytes + 1) / 2} * 128 >= decoded;
        break;
      case COMPRESSION_ADOBE_DEFLATE:
      case COMPRESSION_DEFLATE:
        holds = Wide{bytes} * kDeflateLargestRatio >= decoded;
        break;
      case COMPRESSION_LZW:
        holds = lzwLargestOutput(bytes * 8 / 9) >= decoded;
        break;
      case COMPRESSION_JPEG:
        holds = Wide{bytes} * 8192 >= Wide{rows} * columns;
        break;
      case COMPRESSION_CCITTRLE:
      case COMPRESSION_CCITTRLEW:
      case COMPRESSION_CCITTFAX3:
      case COMPRESSION_CCITTFAX4:
        holds = Wide{bytes} * 8 >= rows;
        break;
      default:
        holds = bytes > 0;
        break;
    }
    shortOfData = shortOfData || !holds;
  }
  TIFFClose(tif);
  if (empty > 0) {
    d.covered = false;
    d.why = std::to_string(empty) + " of its " + std::to_string(parts) +
            (tiled ? " tiles" : " strips") + " hold no data";
  } else if (shortOfData) {
    d.covered = false;
  }
  return d;
}

Declared png(FileReader& file, const std::string& path) {
  Declared d;
  const PngContent content = ReadPngContent(path);
  if (!content.read) return d;
  d.width = content.width;
  d.height = content.height;
  const uint64_t compressed = std::min<uint64_t>(content.compressedPixelBytes, file.size());
  d.covered = content.InflatedBytes() / kDeflateLargestRatio <= compressed;
  return d;
}

}  // namespace

std::string PixelDataShortfall(FREE_IMAGE_FORMAT format, const std::string& path) {
  FileReader file(path);
  if (!file.isOpen()) return std::string();
  Declared declared;
  switch (format) {
    case FIF_BMP:
      declared = bmp(file);
      break;
    case FIF_TARGA:
      declared = tga(file);
      break;
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
      declared = pnm(file);
      break;
    case FIF_PNG:
      declared = png(file, path);
      break;
    case FIF_GIF:
      declared = gif(file);
      break;
    case FIF_PSD:
      declared = psd(file);
      break;
    case FIF_JPEG:
      declared = jpeg(file);
      break;
    case FIF_TIFF:
      declared = tiffStrips(file, path);
      break;
    default:
      break;
  }
  if (declared.covered) return std::string();
  if (!declared.why.empty()) return declared.why;
  return "its " + std::to_string(file.size()) + " bytes cannot hold the " +
         std::to_string(declared.width) + " x " + std::to_string(declared.height) +
         " pixels its header declares";
}
