/*
 * Turns rows of samples into a PAM or PNG file. ImageWriter::create opens a temporary file and
 * hands it to one of two writers, chosen by the suffix of the path. Each writer emits its header
 * before the first row, counts the rows it is given and refuses a surplus one. PAM stores the
 * samples as they come, while PNG first converts them to 8-bit light. finish() commits the
 * temporary only when the count equals the height, so a writer dropped earlier leaves the final
 * name untouched.
 */
#include "host/image_writer.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace xpsrender::host {
namespace {

// ".name.part" beside "name".
std::string hiddenName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // For "out/page.png" the stem starts at 4, which gives "out/.page.png.part". The shared
  // directory keeps the later rename within one file system, where it replaces the target in one
  // step.
  const std::size_t stem = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, stem) + "." + path.substr(stem) + ".part";
}

// The file under a hidden name, renamed into place by commit() and removed if it never is.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path)
      : path_(std::move(path)), temporary_(hiddenName(path_)), file_(std::fopen(temporary_.c_str(), "wb")) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) std::remove(temporary_.c_str());
  }

  std::FILE* get() const { return file_; }
  // Succeeds only if flushing, closing and renaming all do. The stream's error flag is sticky, so
  // a write that failed earlier, such as that of the PAM header, is caught here. Call it once,
  // since it gives up the handle.
  bool commit() {
    const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    committed_ = written && closed && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    return committed_;
  }

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

const char* tupleType(SampleModel model) {
  switch (model) {
    case SampleModel::Rgb: return "RGB";
    case SampleModel::K: return "K";
    case SampleModel::Cmy: return "CMY";
    case SampleModel::Cmyk: return "CMYK";
    case SampleModel::Tag: return "TAG";
  }
  return "";
}

class PamWriter final : public ImageWriter {
 public:
  PamWriter(std::unique_ptr<TemporaryFile> file, const ImageShape& shape) : file_(std::move(file)), shape_(shape) {
    // One byte per sample follows the header, and MAXVAL tells readers the range: 4-bit samples
    // give 15.
    std::fprintf(file_->get(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", shape.width,
                 shape.height, componentsOf(shape.model), (1 << shape.bits) - 1, tupleType(shape.model));
  }

  bool writeRow(std::span<const std::uint8_t> samples) override {
    if (rows_ == shape_.height) return false;
    ++rows_;
    return std::fwrite(samples.data(), 1, samples.size(), file_->get()) == samples.size();
  }

  bool finish() override { return rows_ == shape_.height && file_->commit(); }

 private:
  std::unique_ptr<TemporaryFile> file_;
  ImageShape shape_;
  std::uint32_t rows_ = 0;
};

// For looking at: gray or RGB at 8 bits, inks as ideal filters over white paper.
class PngWriter final : public ImageWriter {
 public:
  // row_ is sized through gray(), which reads shape_, so shape_ must stay declared before row_.
  PngWriter(std::unique_ptr<TemporaryFile> file, const ImageShape& shape)
      : file_(std::move(file)), shape_(shape), row_(std::size_t{shape.width} * (gray() ? 1 : 3)) {}
  ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

  bool start() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    return info_ != nullptr && writeHeader();
  }

  bool writeRow(std::span<const std::uint8_t> samples) override {
    if (rows_ == shape_.height) return false;
    ++rows_;
    toLight(samples);
    return writeImageRow();
  }

  // The && keeps the order: the PNG trailer must be written while the file is still open.
  bool finish() override { return rows_ == shape_.height && writeEnd() && file_->commit(); }

 private:
  bool gray() const { return shape_.model == SampleModel::K || shape_.model == SampleModel::Tag; }

  // libpng reports its errors by a long jump; each call that may jump stands alone.
  bool writeHeader() {
    // setjmp returns 0 at first and nonzero when libpng jumps back. The functions that arm it hold
    // no local objects, because a jump would skip their destructors.
    if (setjmp(png_jmpbuf(png_)) != 0) return false;
    png_init_io(png_, file_->get());
    png_set_IHDR(png_, info_, shape_.width, shape_.height, 8, gray() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs counts pixels per metre: 600 dpi is 600 / 0.0254 = 23622.05, rounded to 23622.
    png_set_pHYs(png_, info_, static_cast<png_uint_32>(shape_.dpiX / 0.0254 + 0.5),
                 static_cast<png_uint_32>(shape_.dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_set_compression_level(png_, 1);
    png_write_info(png_, info_);
    return true;
  }

  bool writeImageRow() {
    // The jump target must be set anew: the one from writeHeader() ended when that function
    // returned.
    if (setjmp(png_jmpbuf(png_)) != 0) return false;
    png_write_row(png_, row_.data());
    return true;
  }

  bool writeEnd() {
    if (setjmp(png_jmpbuf(png_)) != 0) return false;
    png_write_end(png_, info_);
    return true;
  }

  void toLight(std::span<const std::uint8_t> samples) {
    // With 2-bit samples full is 3, so value 1 scales to 85 as light and, as ink, leaves 255 - 85
    // = 170.
    const int full = (1 << shape_.bits) - 1;
    const auto scale = [full](int value) { return value * 255 / full; };
    const auto clear = [&](int ink) { return 255 - scale(ink); };
    for (std::uint32_t x = 0; x < shape_.width; ++x) {
      std::uint8_t* out = &row_[x * (gray() ? 1 : 3)];
      switch (shape_.model) {
        case SampleModel::Rgb:
          for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(scale(samples[x * 3 + c]));
          break;
        case SampleModel::Tag: out[0] = static_cast<std::uint8_t>(scale(samples[x])); break;
        case SampleModel::K: out[0] = static_cast<std::uint8_t>(clear(samples[x])); break;
        case SampleModel::Cmy:
          for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(clear(samples[x * 3 + c]));
          break;
        case SampleModel::Cmyk: {
          // Black dims what each ink lets through: at 8 bits, cyan 128 and black 128 each pass
          // 127, so red becomes 127 * 127 / 255 = 63.
          const int black = clear(samples[x * 4 + 3]);
          for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(clear(samples[x * 4 + c]) * black / 255);
          break;
        }
      }
    }
  }

  std::unique_ptr<TemporaryFile> file_;
  ImageShape shape_;
  std::vector<std::uint8_t> row_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::uint32_t rows_ = 0;
};

bool endsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

// The sink sizes its rows by this count and PAM announces it as DEPTH, so a new model needs its
// case here.
int componentsOf(SampleModel model) {
  switch (model) {
    case SampleModel::Rgb:
    case SampleModel::Cmy: return 3;
    case SampleModel::Cmyk: return 4;
    case SampleModel::K:
    case SampleModel::Tag: return 1;
  }
  return 1;
}

std::unique_ptr<ImageWriter> ImageWriter::create(const std::string& path, const ImageShape& shape,
                                                 std::string& reason) {
  auto file = std::make_unique<TemporaryFile>(path);
  if (file->get() == nullptr) {
    reason = std::strerror(errno);
    return nullptr;
  }
  // The suffix test is case-sensitive, so "page.PNG" yields a PAM file.
  if (!endsWith(path, ".png")) return std::make_unique<PamWriter>(std::move(file), shape);
  auto writer = std::make_unique<PngWriter>(std::move(file), shape);
  if (!writer->start()) {
    reason = "cannot start a PNG image";
    return nullptr;
  }
  return writer;
}

}  // namespace xpsrender::host
