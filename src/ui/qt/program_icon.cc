/*
 * Rebuilds an icon file from the program's icon group resource and the image resources it names,
 * then decodes it into a QIcon holding every size. IconFileFromResources keeps the group's
 * six-byte header and turns each 14-byte group entry into a 16-byte file entry ending in the
 * image's byte count and offset. It then appends the images in entry order, and ProgramIcon reads
 * the result with Qt's ICO reader.
 */
#include "ui/qt/program_icon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <cstdint>

#include "platform/resources.h"

namespace atualiza::ui {
namespace {

constexpr std::uint16_t kIconType = 3;        // one image
constexpr std::uint16_t kIconGroupType = 14;  // the directory of an icon's images
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kGroupEntrySize = 14;  // ends in the image's resource number (2 bytes)
constexpr std::size_t kFileEntrySize = 16;   // ends in the image's offset in the file (4 bytes)

// Little-endian; the caller must make sure at + 1 lies inside bytes.
std::uint16_t Read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Low byte first, matching Read16.
void Append32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string IconFileFromResources(const platform::ResourceSet& resources, const char* group_name) {
  const platform::Resource* group = resources.Find(kIconGroupType, group_name);
  if (group == nullptr || group->data.size() < kHeaderSize) return {};
  const std::string_view directory = group->data;
  const std::size_t count = Read16(directory, 4);
  // The count at offset 4 must be nonzero, and every group entry must fit inside the group's data.
  if (count == 0 || directory.size() < kHeaderSize + count * kGroupEntrySize) return {};

  std::string header(directory.substr(0, kHeaderSize));
  std::string entries;
  std::string images;
  // Images follow the header and all file entries: with two entries the first starts at 6 + 2 * 16
  // = 38, the second at 38 plus the first's size.
  const std::size_t first_image = kHeaderSize + count * kFileEntrySize;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view entry =
        directory.substr(kHeaderSize + i * kGroupEntrySize, kGroupEntrySize);
    const platform::Resource* image = resources.Find(kIconType, Read16(entry, 12));
    // One missing or empty image makes the whole result empty.
    if (image == nullptr || image->data.empty()) return {};
    entries.append(entry.substr(0, 8));  // size, colours, planes, bits per pixel
    Append32(entries, static_cast<std::uint32_t>(image->data.size()));
    Append32(entries, static_cast<std::uint32_t>(first_image + images.size()));
    images.append(image->data);
  }
  return header + entries + images;
}

QIcon ProgramIcon() {
  std::string file = IconFileFromResources(platform::ProgramResources(), "MAINICON");
  QIcon icon;
  if (file.empty()) return icon;
  QByteArray bytes(file.data(), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  // Every image of the group, so the window system can pick the size it needs.
  QImageReader reader(&buffer, "ICO");
  for (int i = 0; i < reader.imageCount(); ++i) {
    // Stops at the first image the reader cannot reach; one that fails to decode is only skipped.
    if (!reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace atualiza::ui
