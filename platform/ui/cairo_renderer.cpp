// The Cairo and Pango backend of the view tree: layout, capsules, gradients,
// the glass material and text.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/hosting_view.h"
#include "platform/ui/renderer.h"

namespace ui {

namespace {

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

bool isFinite(const Box& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) &&
         std::isfinite(b.height);
}

bool meets(const Box& a, const Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

Box intersection(const Box& a, const Box& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.x + a.width, b.x + b.width);
  const double y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

// What can be seen of the target, in user space, grown by a few points so that
// antialiased edges just outside stay as they are. Cairo keeps coordinates in a
// 24.8 fixed-point format that wraps beyond about 8 million pixels, so every
// shape is cut to this box in floating point before it reaches Cairo.
Box visibleBox(cairo_t* cr) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  constexpr double kMargin = 8;
  return {x0 - kMargin, y0 - kMargin, x1 - x0 + 2 * kMargin, y1 - y0 + 2 * kMargin};
}

// Beyond this a capsule's rounding is too gentle to tell from a straight edge
// inside any window.
constexpr double kFlatCapsule = 1 << 18;

void appendRectangle(cairo_t* cr, Box b) {
  const Box visible = intersection(b, visibleBox(cr));
  if (!isFinite(visible) || !(visible.width > 0) || !(visible.height > 0)) return;
  cairo_rectangle(cr, visible.x, visible.y, visible.width, visible.height);
}

double unitInterval(double value) {
  return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

void setSource(cairo_t* cr, const Color& c, double opacity) {
  cairo_set_source_rgba(cr, unitInterval(c.red), unitInterval(c.green), unitInterval(c.blue),
                        unitInterval(c.opacity * opacity));
}

// A capsule whose ends have continuous curvature: each quarter of an end is one
// cubic that leaves the straight side with zero curvature and meets the end's
// apex with the curvature of the circular cap (one over half the short side).
void appendCapsule(cairo_t* cr, Box b) {
  if (!(b.width > 0) || !(b.height > 0) || !isFinite(b)) return;
  const Box visible = visibleBox(cr);
  if (!meets(b, visible)) return;
  if (std::min(b.width, b.height) > kFlatCapsule) return appendRectangle(cr, b);
  // Cut the long sides where they reach far out of sight: the ends beyond the
  // cut, with their rounding, would never show.
  const double keep = 2 * std::min(b.width, b.height) + 16;
  auto trim = [keep](double& start, double& length, double from, double to) {
    if (start < from - keep) {
      length -= from - keep - start;
      start = from - keep;
    }
    if (start + length > to + keep) length = to + keep - start;
  };
  if (b.height > b.width) {
    trim(b.y, b.height, visible.y, visible.y + visible.height);
  } else {
    trim(b.x, b.width, visible.x, visible.x + visible.width);
  }
  const bool upright = b.height > b.width;
  const double length = upright ? b.height : b.width;
  const double r = (upright ? b.width : b.height) / 2;
  const double reach = std::min(1.6 * r, length / 2);
  const double lead = std::max(0.0, reach - 1.5 * r);
  auto at = [&](double u, double v) {
    return upright ? std::pair{b.x + v, b.y + u} : std::pair{b.x + u, b.y + v};
  };
  auto move = [&](double u, double v) {
    auto [x, y] = at(u, v);
    cairo_move_to(cr, x, y);
  };
  auto line = [&](double u, double v) {
    auto [x, y] = at(u, v);
    cairo_line_to(cr, x, y);
  };
  auto curve = [&](double u1, double v1, double u2, double v2, double u3, double v3) {
    auto [x1, y1] = at(u1, v1);
    auto [x2, y2] = at(u2, v2);
    auto [x3, y3] = at(u3, v3);
    cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
  };
  const double L = length, S = 2 * r;
  cairo_new_sub_path(cr);
  move(reach, 0);
  line(L - reach, 0);
  curve(L - reach + lead, 0, L, 0, L, r);
  curve(L, S, L - reach + lead, S, L - reach, S);
  line(reach, S);
  curve(reach - lead, S, 0, S, 0, r);
  curve(0, 0, reach - lead, 0, reach, 0);
  cairo_close_path(cr);
}

Box inset(Box b, double by) {
  return {b.x + by, b.y + by, std::max(0.0, b.width - 2 * by), std::max(0.0, b.height - 2 * by)};
}

// The coverage of a capsule, or of the band between a capsule and its inset,
// rasterised once and kept: lenses share their sizes, and a frame would
// otherwise flatten and rasterise the same curves several times per lens.
// A mask is exact for one size and one sub-pixel offset in device space, so
// both are part of its key.
struct CapsuleMask {
  double width = 0, height = 0, band = 0, offsetX = 0, offsetY = 0;
  std::size_t bytes = 0;
  cairo_surface_t* surface = nullptr;
};

class CapsuleMasks {
 public:
  CapsuleMasks() = default;
  CapsuleMasks(const CapsuleMasks&) = delete;
  CapsuleMasks& operator=(const CapsuleMasks&) = delete;
  ~CapsuleMasks() {
    for (auto& mask : masks_) cairo_surface_destroy(mask.surface);
  }

  cairo_surface_t* find(double width, double height, double band, double offsetX, double offsetY) {
    for (auto& mask : masks_) {
      if (mask.width == width && mask.height == height && mask.band == band &&
          mask.offsetX == offsetX && mask.offsetY == offsetY) {
        return mask.surface;
      }
    }
    const int maskWidth = static_cast<int>(std::ceil(offsetX + width)) + 2;
    const int maskHeight = static_cast<int>(std::ceil(offsetY + height)) + 2;
    const auto bytes = static_cast<std::size_t>(maskWidth) * static_cast<std::size_t>(maskHeight);
    while (!masks_.empty() && (masks_.size() >= kCapacity || bytes_ + bytes > kBudget)) {
      bytes_ -= masks_.front().bytes;
      cairo_surface_destroy(masks_.front().surface);
      masks_.erase(masks_.begin());
    }
    CapsuleMask mask{width, height, band, offsetX, offsetY, bytes, nullptr};
    mask.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, maskWidth, maskHeight);
    bytes_ += bytes;
    cairo_t* cr = cairo_create(mask.surface);
    const Box box{offsetX, offsetY, width, height};
    appendCapsule(cr, box);
    if (band > 0) appendCapsule(cr, inset(box, band));
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    cairo_destroy(cr);
    masks_.push_back(mask);
    return mask.surface;
  }

 private:
  // Enough for the shapes of a few hundred lenses of distinct sizes or
  // offsets, and a bound on the memory a thread keeps for them.
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kBudget = std::size_t{16} << 20;
  std::vector<CapsuleMask> masks_;
  std::size_t bytes_ = 0;
};

// Fills the capsule `b` (or, with a band, the band inside its outline) with
// the current source through a kept mask. False where no mask fits: a
// transform that rotates or stretches, or a shape too large to keep.
bool fillCapsuleMasked(cairo_t* cr, Box b, double band) {
  constexpr double kLargestMask = 1024;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || m.xx != m.yy) return false;
  const double width = b.width * m.xx, height = b.height * m.yy, deviceBand = band * m.xx;
  double x = b.x, y = b.y;
  cairo_user_to_device(cr, &x, &y);
  if (!(width > 0 && width <= kLargestMask && height > 0 && height <= kLargestMask) ||
      !(std::abs(x) < 1e6 && std::abs(y) < 1e6)) {
    return false;
  }
  const double left = std::floor(x) - 1, top = std::floor(y) - 1;
  thread_local CapsuleMasks masks;
  cairo_surface_t* mask = masks.find(width, height, deviceBand, x - left, y - top);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, mask, left, top);
  cairo_restore(cr);
  return true;
}

// Fills a capsule, or the band of the given width inside its outline, with
// the current source.
void fillCapsule(cairo_t* cr, Box b, double band) {
  if (!(b.width > 0) || !(b.height > 0) || !isFinite(b) || !meets(b, visibleBox(cr))) return;
  if (fillCapsuleMasked(cr, b, band)) return;
  cairo_new_path(cr);
  appendCapsule(cr, b);
  if (band > 0) appendCapsule(cr, inset(b, band));
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// Buffers of the glass passes, kept per thread from one lens and one frame to
// the next: lenses tend to share a size, so a frame allocates nothing.
struct GlassScratch {
  std::vector<std::uint32_t> pixels, half;
  std::vector<std::uint64_t> a, b, columns, rows, reciprocal;
};

GlassScratch& glassScratch() {
  thread_local GlassScratch scratch;
  return scratch;
}

std::uint64_t spread(std::uint32_t p) {
  return std::uint64_t(p & 0xff) | std::uint64_t((p >> 8) & 0xff) << 16 |
         std::uint64_t((p >> 16) & 0xff) << 32 | std::uint64_t(p >> 24) << 48;
}

// Three passes of a box blur over premultiplied ARGB pixels come close to a
// Gaussian. Each pass keeps a running sum, so a pixel costs the same whatever
// the radius; near the ends the window holds fewer pixels and is averaged as such.
// Between passes each pixel's four channels sit in 16-bit lanes of one word, so
// that a sum adds all four at once (a window of 8-bit values fits a lane).
void boxBlur(std::vector<std::uint32_t>& pixels, int width, int height, int radius,
             GlassScratch& scratch) {
  if (radius <= 0 || width <= 0 || height <= 0 || radius > 127) return;
  auto& a = scratch.a;
  auto& b = scratch.b;
  a.resize(pixels.size());
  b.resize(pixels.size());
  std::transform(pixels.begin(), pixels.end(), a.begin(), spread);
  // Division by a window of n pixels as a multiplication: exact for the sums of
  // 8-bit values that a window of at most 2 * radius + 1 pixels can hold.
  auto& reciprocal = scratch.reciprocal;
  reciprocal.resize(2 * static_cast<std::size_t>(radius) + 2);
  for (std::size_t n = 1; n < reciprocal.size(); ++n) reciprocal[n] = ((1u << 24) + n - 1) / n;
  auto average = [&](std::uint64_t sum, int n) {
    const std::uint64_t inverse = reciprocal[static_cast<std::size_t>(n)];
    const auto half = static_cast<std::uint64_t>(n / 2);
    auto lane = [&](int shift) {
      return ((((sum >> shift) & 0xffff) + half) * inverse >> 24) << shift;
    };
    return lane(0) | lane(16) | lane(32) | lane(48);
  };
  const auto w = static_cast<std::size_t>(width);
  auto horizontal = [&](const std::uint64_t* in, std::uint64_t* out) {
    for (int y = 0; y < height; ++y) {
      const std::uint64_t* src = in + static_cast<std::size_t>(y) * w;
      std::uint64_t* dst = out + static_cast<std::size_t>(y) * w;
      std::uint64_t sum = 0;
      int first = 0, last = -1;
      for (int x = 0; x < width; ++x) {
        while (last < std::min(width - 1, x + radius)) sum += src[++last];
        while (first < x - radius) sum -= src[first++];
        dst[x] = average(sum, last - first + 1);
      }
    }
  };
  // Row by row with a running sum per column: walking down a column would
  // touch one cache line per pixel.
  auto& columns = scratch.columns;
  columns.resize(w);
  auto vertical = [&](const std::uint64_t* in, std::uint64_t* out) {
    std::fill(columns.begin(), columns.end(), 0);
    auto row = [&](int y) { return in + static_cast<std::size_t>(y) * w; };
    int first = 0, last = -1;
    for (int y = 0; y < height; ++y) {
      while (last < std::min(height - 1, y + radius)) {
        const std::uint64_t* add = row(++last);
        for (std::size_t x = 0; x < w; ++x) columns[x] += add[x];
      }
      while (first < y - radius) {
        const std::uint64_t* take = row(first++);
        for (std::size_t x = 0; x < w; ++x) columns[x] -= take[x];
      }
      std::uint64_t* dst = out + static_cast<std::size_t>(y) * w;
      const int n = last - first + 1;
      for (std::size_t x = 0; x < w; ++x) dst[x] = average(columns[x], n);
    }
  };
  for (int round = 0; round < 3; ++round) {
    horizontal(a.data(), b.data());
    vertical(b.data(), a.data());
  }
  std::transform(a.begin(), a.end(), pixels.begin(), [](std::uint64_t v) {
    return std::uint32_t(v & 0xff) | std::uint32_t((v >> 16) & 0xff) << 8 |
           std::uint32_t((v >> 32) & 0xff) << 16 | std::uint32_t((v >> 48) & 0xff) << 24;
  });
}

// Halves a region of the target's pixels, each new pixel the rounded mean of
// the (up to four) pixels it covers.
void downsample(const unsigned char* data, int stride, int left, int top, int width, int height,
                std::vector<std::uint32_t>& out) {
  const int halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
  out.resize(static_cast<std::size_t>(halfWidth) * halfHeight);
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(data + (top + y) * stride)[left + x];
  };
  for (int y = 0; y < halfHeight; ++y) {
    const bool fullRows = 2 * y + 1 < height;
    for (int x = 0; x < halfWidth; ++x) {
      if (fullRows && 2 * x + 1 < width) {
        // Four pixels: all channels summed at once in 16-bit lanes, rounded
        // and divided by a shift.
        const std::uint64_t sum = spread(pixel(2 * x, 2 * y)) + spread(pixel(2 * x + 1, 2 * y)) +
                                  spread(pixel(2 * x, 2 * y + 1)) +
                                  spread(pixel(2 * x + 1, 2 * y + 1)) + 0x0002000200020002ull;
        const std::uint64_t v = sum >> 2;
        out[static_cast<std::size_t>(y) * halfWidth + x] =
            std::uint32_t(v & 0xff) | std::uint32_t((v >> 16) & 0xff) << 8 |
            std::uint32_t((v >> 32) & 0xff) << 16 | std::uint32_t((v >> 48) & 0xff) << 24;
        continue;
      }
      std::uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
      for (int dy = 0; dy < 2 && 2 * y + dy < height; ++dy) {
        for (int dx = 0; dx < 2 && 2 * x + dx < width; ++dx, ++n) {
          const std::uint32_t p = pixel(2 * x + dx, 2 * y + dy);
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
        }
      }
      std::uint32_t value = 0;
      for (int c = 0; c < 4; ++c) value |= ((sum[c] + n / 2) / n) << (8 * c);
      out[static_cast<std::size_t>(y) * halfWidth + x] = value;
    }
  }
}

// Doubles an image's resolution, each new pixel weighing its two nearest
// source pixels along each axis 3 : 1, as bilinear filtering does.
void upsample(const std::vector<std::uint32_t>& in, int inWidth, int inHeight,
              std::vector<std::uint32_t>& out, int width, int height, GlassScratch& scratch) {
  // The source index nearer to output index i, and the one on its other side.
  auto near = [](int i, int limit) { return std::min(limit - 1, i / 2); };
  auto far = [](int i, int limit) {
    return std::clamp(i % 2 ? i / 2 + 1 : i / 2 - 1, 0, limit - 1);
  };
  const auto w = static_cast<std::size_t>(width);
  auto& rows = scratch.rows;
  rows.resize(w * static_cast<std::size_t>(inHeight));
  out.resize(w * static_cast<std::size_t>(height));
  for (int y = 0; y < inHeight; ++y) {
    const std::uint32_t* src = in.data() + static_cast<std::size_t>(y) * inWidth;
    for (int x = 0; x < width; ++x) {
      rows[static_cast<std::size_t>(y) * w + x] =
          3 * spread(src[near(x, inWidth)]) + spread(src[far(x, inWidth)]);
    }
  }
  for (int y = 0; y < height; ++y) {
    const std::uint64_t* a = rows.data() + static_cast<std::size_t>(near(y, inHeight)) * w;
    const std::uint64_t* b = rows.data() + static_cast<std::size_t>(far(y, inHeight)) * w;
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(y) * w;
    for (std::size_t x = 0; x < w; ++x) {
      // Each lane holds 16 times a channel now; round and scale back.
      const std::uint64_t v = 3 * a[x] + b[x] + 0x0008000800080008ull;
      dst[x] = std::uint32_t((v >> 4) & 0xff) | std::uint32_t((v >> 20) & 0xff) << 8 |
               std::uint32_t((v >> 36) & 0xff) << 16 | std::uint32_t((v >> 52) & 0xff) << 24;
    }
  }
}

// Scales premultiplied pixels by an opacity, as painting them with that alpha
// would.
void fade(std::vector<std::uint32_t>& pixels, double opacity) {
  const auto factor = static_cast<std::uint32_t>(std::lround(unitInterval(opacity) * 256));
  if (factor >= 256) return;
  for (auto& p : pixels) {
    std::uint32_t value = 0;
    for (int c = 0; c < 4; ++c) value |= ((((p >> (8 * c)) & 0xff) * factor + 128) >> 8) << (8 * c);
    p = value;
  }
}

// A device coordinate as a pixel index in [0, limit]: a lens frame may be huge,
// infinite or NaN, and converting such a value to int is undefined.
int pixelIndex(double coordinate, int limit) {
  if (!(coordinate > 0)) return 0;
  if (coordinate >= limit) return limit;
  return static_cast<int>(coordinate);
}

// The clear glass material: what has been drawn beneath, blurred, inside the
// shape; under the dark scheme the material is darker and less luminous, as
// the platform's is.
void drawGlass(cairo_t* cr, Box b, double opacity, ColorScheme scheme) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
  cairo_surface_flush(target);
  const int surfaceWidth = cairo_image_surface_get_width(target);
  const int surfaceHeight = cairo_image_surface_get_height(target);
  const int stride = cairo_image_surface_get_stride(target);
  const unsigned char* data = cairo_image_surface_get_data(target);

  double x0 = b.x, y0 = b.y, x1 = b.x + b.width, y1 = b.y + b.height;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  double unit = 1, zero = 0;
  cairo_user_to_device_distance(cr, &unit, &zero);
  const int radius = std::max(1, static_cast<int>(std::lround(6 * std::abs(unit))));
  const int left = pixelIndex(std::floor(std::min(x0, x1)) - radius, surfaceWidth);
  const int top = pixelIndex(std::floor(std::min(y0, y1)) - radius, surfaceHeight);
  const int right = pixelIndex(std::ceil(std::max(x0, x1)) + radius, surfaceWidth);
  const int bottom = pixelIndex(std::ceil(std::max(y0, y1)) + radius, surfaceHeight);
  if (!data || right <= left || bottom <= top) return;

  // Blurred at half the resolution and drawn back scaled up: a blur leaves no
  // detail that the lost pixels would hold, and it costs a quarter.
  GlassScratch& scratch = glassScratch();
  const int width = right - left, height = bottom - top;
  const int halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
  downsample(data, stride, left, top, width, height, scratch.half);
  boxBlur(scratch.half, halfWidth, halfHeight, std::max(1, radius / 2), scratch);
  upsample(scratch.half, halfWidth, halfHeight, scratch.pixels, width, height, scratch);
  fade(scratch.pixels, opacity);
  cairo_surface_t* blurred =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scratch.pixels.data()),
                                          CAIRO_FORMAT_ARGB32, width, height, width * 4);
  // Filled through the shape rather than painted through a clip of it: a clip
  // of a curved path costs Cairo a mask of its own for every lens.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(blurred);
  cairo_matrix_t toDevice, toPattern;
  cairo_get_matrix(cr, &toDevice);
  cairo_matrix_t shift;
  cairo_matrix_init_translate(&shift, -left, -top);
  cairo_matrix_multiply(&toPattern, &toDevice, &shift);
  cairo_pattern_set_matrix(pattern, &toPattern);
  cairo_set_source(cr, pattern);
  fillCapsule(cr, b, 0);
  if (scheme == ColorScheme::dark) {
    cairo_set_source_rgba(cr, 0.04, 0.04, 0.06, 0.38 * unitInterval(opacity));
    fillCapsule(cr, b, 0);
  }
  cairo_pattern_destroy(pattern);
  cairo_surface_finish(blurred);
  cairo_surface_destroy(blurred);
}

void drawStrokeBorder(cairo_t* cr, const View& node, Box frame, Box shapeBox, double opacity) {
  const auto& gradient = *node.strokeGradient;
  if (gradient.colors.empty() || !(node.strokeWidth > 0)) return;
  cairo_pattern_t* pattern = cairo_pattern_create_linear(
      frame.x + gradient.startPoint.x * frame.width, frame.y + gradient.startPoint.y * frame.height,
      frame.x + gradient.endPoint.x * frame.width, frame.y + gradient.endPoint.y * frame.height);
  const std::size_t n = gradient.colors.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = gradient.colors[i];
    cairo_pattern_add_color_stop_rgba(pattern, n == 1 ? 0 : static_cast<double>(i) / (n - 1),
                                      unitInterval(c.red), unitInterval(c.green),
                                      unitInterval(c.blue), unitInterval(c.opacity * opacity));
  }
  // strokeBorder keeps the whole line inside the outline: the band between the
  // outline and the outline inset by the line's width, filled with the even-odd
  // rule, which costs Cairo far less than stroking the curved path.
  cairo_set_source(cr, pattern);
  fillCapsule(cr, shapeBox, node.strokeWidth);
  cairo_pattern_destroy(pattern);
}

PangoWeight pangoWeight(Font::Weight weight) {
  switch (weight) {
    case Font::Weight::regular:
      return PANGO_WEIGHT_NORMAL;
    case Font::Weight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case Font::Weight::bold:
      return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

const char* pangoFamily(Font::Design design) {
  switch (design) {
    case Font::Design::monospaced:
      return "monospace";
    case Font::Design::serif:
      return "serif";
    case Font::Design::standard:
    case Font::Design::rounded:
      break;
  }
  return "sans-serif";
}

// A label laid out once: Pango's shaping costs more than drawing the glyphs,
// and a label's text, font and width rarely change from one frame to the next.
struct LaidOutText {
  PangoLayout* layout = nullptr;
  int width = 0, height = 0;
  bool fits = true;
};

struct TextKey {
  std::string text;
  Font font;
  std::optional<int> maxLines;
  double available = 0, scaleX = 0, scaleY = 0;
  bool operator==(const TextKey& other) const {
    return text == other.text && font.size == other.font.size && font.weight == other.font.weight &&
           font.design == other.font.design && maxLines == other.maxLines &&
           available == other.available && scaleX == other.scaleX && scaleY == other.scaleY;
  }
};

struct TextKeyHash {
  std::size_t operator()(const TextKey& key) const {
    return std::hash<std::string>()(key.text) ^ std::hash<double>()(key.available) * 31;
  }
};

class TextLayouts {
 public:
  TextLayouts() = default;
  TextLayouts(const TextLayouts&) = delete;
  TextLayouts& operator=(const TextLayouts&) = delete;
  ~TextLayouts() { clear(); }

  const LaidOutText& find(cairo_t* cr, TextKey key) {
    if (auto found = layouts_.find(key); found != layouts_.end()) return found->second;
    // Labels come and go; beyond this many a frame's own are laid out again.
    if (layouts_.size() >= 1024) clear();
    return layouts_.emplace(key, layOut(cr, key)).first->second;
  }

 private:
  void clear() {
    for (auto& [key, text] : layouts_) g_object_unref(text.layout);
    layouts_.clear();
  }

  static LaidOutText layOut(cairo_t* cr, const TextKey& key) {
    LaidOutText out;
    out.layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, pangoFamily(key.font.design));
    pango_font_description_set_weight(description, pangoWeight(key.font.weight));
    pango_font_description_set_absolute_size(description, key.font.size * PANGO_SCALE);
    pango_layout_set_font_description(out.layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(out.layout, key.text.c_str(), -1);
    if (key.maxLines == 1) pango_layout_set_single_paragraph_mode(out.layout, TRUE);
    // Centred by hand when the text fits, so that Pango's int widths never meet
    // a huge frame; otherwise laid out in the available width and shortened.
    pango_layout_get_pixel_size(out.layout, &out.width, &out.height);
    if (out.width > key.available) {
      out.fits = false;
      pango_layout_set_alignment(out.layout, PANGO_ALIGN_CENTER);
      pango_layout_set_width(out.layout, static_cast<int>(key.available * PANGO_SCALE));
      if (key.maxLines == 1) pango_layout_set_ellipsize(out.layout, PANGO_ELLIPSIZE_END);
      pango_layout_get_pixel_size(out.layout, &out.width, &out.height);
    }
    return out;
  }

  std::unordered_map<TextKey, LaidOutText, TextKeyHash> layouts_;
};

void drawText(cairo_t* cr, const View& node, Box frame, double opacity) {
  if (node.text.empty()) return;
  const double available = frame.width - node.paddingInsets.leading - node.paddingInsets.trailing;
  if (!(available > 0)) return;
  // Laid out for the transform it is drawn with: hinting and metrics follow it.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  TextKey key{node.text, node.textFont.value_or(Font{}), node.maxLines, available, m.xx, m.yy};
  thread_local TextLayouts layouts;
  const LaidOutText& text = layouts.find(cr, std::move(key));
  const double left = text.fits
                          ? frame.x + node.paddingInsets.leading + (available - text.width) / 2
                          : frame.x + node.paddingInsets.leading;
  const Box drawn{left, frame.y + (frame.height - text.height) / 2, double(text.width),
                  double(text.height)};
  if (!isFinite(drawn) || !meets(drawn, visibleBox(cr))) return;
  cairo_save(cr);
  setSource(cr, node.foreground.value_or(Color{0, 0, 0, 1}), opacity);
  cairo_move_to(cr, drawn.x, drawn.y);
  pango_cairo_update_layout(cr, text.layout);
  pango_cairo_show_layout(cr, text.layout);
  cairo_restore(cr);
}

void drawNode(cairo_t* cr, const View& node, Box proposed, Box space, double opacity,
              ColorScheme scheme) {
  Box frame = proposed;
  if (node.frameWidth) frame.width = *node.frameWidth;
  if (node.frameHeight) frame.height = *node.frameHeight;
  double centreX = proposed.x + proposed.width / 2, centreY = proposed.y + proposed.height / 2;
  if (node.positionX) centreX = space.x + *node.positionX;
  if (node.positionY) centreY = space.y + *node.positionY;
  frame.x = centreX - frame.width / 2;
  frame.y = centreY - frame.height / 2;
  opacity *= std::isnan(node.opacityFactor) ? 0 : std::clamp(node.opacityFactor, 0.0, 1.0);
  // A frame that is not finite has no place to be drawn at, and a row that
  // lies wholly outside the target draws nothing.
  if (!isFinite(frame) || (!node.key.empty() && !meets(frame, visibleBox(cr)))) return;
  if (node.schemePreference) scheme = *node.schemePreference;

  if (node.backgroundColor && node.backgroundColor->opacity > 0) {
    setSource(cr, *node.backgroundColor, opacity);
    appendRectangle(cr, frame);
    cairo_fill(cr);
  }
  if (node.glass) drawGlass(cr, inset(frame, node.glassShape->inset), opacity, scheme);

  const Box shapeBox = inset(frame, node.shape.inset);
  switch (node.kind) {
    case View::Kind::geometryReader:
      // Its content lays out in, and positions against, the reader's own space.
      for (const auto& child : node.children) drawNode(cr, child, frame, frame, opacity, scheme);
      return;
    case View::Kind::forEach:
    case View::Kind::zStack:
      for (const auto& child : node.children) drawNode(cr, child, frame, space, opacity, scheme);
      return;
    case View::Kind::color:
      if (!(node.color.opacity > 0)) return;
      setSource(cr, node.color, opacity);
      appendRectangle(cr, frame);
      cairo_fill(cr);
      return;
    case View::Kind::capsule:
      if (node.filled) {
        setSource(cr, node.color, opacity);
        fillCapsule(cr, shapeBox, 0);
      }
      if (node.strokeGradient) drawStrokeBorder(cr, node, frame, shapeBox, opacity);
      return;
    case View::Kind::text:
      drawText(cr, node, frame, opacity);
      return;
  }
}

void drawAppKitView(cairo_t* cr, const appkit::View& view) {
  cairo_save(cr);
  const auto frame = view.frame();
  cairo_translate(cr, frame.origin.x, frame.origin.y);
  if (auto layer = view.layer(); layer && view.wantsLayer() && layer->backgroundColor) {
    const auto& c = *layer->backgroundColor;
    cairo_set_source_rgba(cr, unitInterval(c.red), unitInterval(c.green), unitInterval(c.blue),
                          unitInterval(c.alpha));
    cairo_rectangle(cr, 0, 0, frame.size.width, frame.size.height);
    cairo_fill(cr);
  }
  // AppKit's views draw nothing of their own; a hosting view draws its tree.
  if (const auto* hosting = dynamic_cast<const HostingViewBase*>(&view)) {
    const auto size = view.bounds().size;
    drawViewTree(cr, hosting->presentedTree(), size.width, size.height);
  }
  for (const auto& sub : view.subviews()) drawAppKitView(cr, *sub);
  cairo_restore(cr);
}

}  // namespace

Image::Image(int width, int height, double scale)
    : surface_(
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height)),
          [](void* s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); }),
      scale_(scale) {}

int Image::width() const {
  return cairo_image_surface_get_width(static_cast<cairo_surface_t*>(surface_.get()));
}

int Image::height() const {
  return cairo_image_surface_get_height(static_cast<cairo_surface_t*>(surface_.get()));
}

double Image::scale() const {
  return scale_;
}

Image::Pixel Image::pixelAt(double x, double y) const {
  auto* surface = static_cast<cairo_surface_t*>(surface_.get());
  cairo_surface_flush(surface);
  const int px = static_cast<int>(std::floor(x * scale_));
  const int py = static_cast<int>(std::floor(y * scale_));
  if (px < 0 || py < 0 || px >= width() || py >= height()) return {};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(
      data + py * cairo_image_surface_get_stride(surface) + px * 4);
  const std::uint32_t a = p >> 24;
  auto channel = [&](int shift) {
    const std::uint32_t v = (p >> shift) & 0xff;
    return static_cast<std::uint8_t>(a == 0 ? 0
                                            : std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
  };
  return {channel(16), channel(8), channel(0), static_cast<std::uint8_t>(a)};
}

bool Image::writePNG(const std::string& path) const {
  return cairo_surface_write_to_png(static_cast<cairo_surface_t*>(surface_.get()), path.c_str()) ==
         CAIRO_STATUS_SUCCESS;
}

void* Image::surface() const {
  return surface_.get();
}

Image renderView(const appkit::View& view, double scale) {
  const auto size = view.frame().size;
  Image image(static_cast<int>(std::ceil(size.width * scale)),
              static_cast<int>(std::ceil(size.height * scale)), scale);
  cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(image.surface()));
  cairo_scale(cr, scale, scale);
  const auto frame = view.frame();
  cairo_translate(cr, -frame.origin.x, -frame.origin.y);
  drawAppKitView(cr, view);
  cairo_destroy(cr);
  return image;
}

Image renderWindow(const appkit::Window& window, double scale) {
  if (auto content = window.contentView()) return renderView(*content, scale);
  const auto size = window.contentRect().size;
  return Image(static_cast<int>(std::ceil(size.width * scale)),
               static_cast<int>(std::ceil(size.height * scale)), scale);
}

void drawViewTree(void* cairoContext, const View& tree, double width, double height) {
  const Box bounds{0, 0, width, height};
  drawNode(static_cast<cairo_t*>(cairoContext), tree, bounds, bounds, 1, ColorScheme::light);
}

}  // namespace ui
