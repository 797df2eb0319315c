// libglass-overlay's C interface driven by a fuzzed script of calls: ids and labels
// as arbitrary bytes, numbers as arbitrary doubles, the main queue drained, the
// host's windows shown, hidden and swapped, the window rendered. After every drain
// the lens list must match a plain model of the rules, no two lenses may share an
// id under NFC, every row must be keyed by its lens's canonical id, and the
// overlay view must be installed exactly while lenses exist.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "LiquidGlassRuntime.h"
#include "corvan_liquid_glass.h"
#include "fuzz_check.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"
#include "platform/osinfo/osinfo.h"
#include "platform/ui/animation.h"
#include "platform/ui/renderer.h"
#include "utf8_model.h"

namespace {

using GlassOverlay::LensState;
using GlassOverlay::LiquidGlassRuntime;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Length-prefixed bytes, or null for the length 0xFF.
  std::optional<std::string> string() {
    const std::uint8_t length = byte();
    if (length == 0xFF) return std::nullopt;
    std::string text;
    for (std::uint8_t i = 0; i < length && !empty(); ++i) text += char(byte());
    return text;
  }
  // A value from a table of telling ones, or eight raw bytes.
  double number() {
    static const double table[] = {0,
                                   -0.0,
                                   1,
                                   -1,
                                   0.5,
                                   40,
                                   100,
                                   1e9,
                                   1e308,
                                   -1e308,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::lowest()};
    const std::uint8_t choice = byte();
    if (choice < sizeof table / sizeof table[0]) return table[choice];
    // Little-endian, as the bytes of a double in memory (a byte array here trips
    // a GCC 12 -Wstringop-overflow false positive in optimised builds).
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameRecord(const LensState& a, const LensState& b) {
  return a.id == b.id && a.label == b.label && sameBits(a.x, b.x) && sameBits(a.y, b.y) &&
         sameBits(a.width, b.width) && sameBits(a.height, b.height) &&
         sameBits(a.radius, b.radius) && sameBits(a.tintRed, b.tintRed) &&
         sameBits(a.tintGreen, b.tintGreen) && sameBits(a.tintBlue, b.tintBlue) &&
         sameBits(a.tintAlpha, b.tintAlpha) && a.expanded == b.expanded && a.dark == b.dark;
}

bool sameId(const std::string& a, const std::string& b) {
  return a == b || fuzz::nfc(a) == fuzz::nfc(b);
}

// The window that an update job draws over, by the three rules, or null.
appkit::WindowPtr chosenWindow() {
  auto& app = appkit::Application::shared();
  if (auto main = app.mainWindow(); main && main->isVisible()) return main;
  if (auto key = app.keyWindow(); key && key->isVisible()) return key;
  for (const auto& window : app.windows()) {
    if (window && window->isVisible() && window->contentView()) return window;
  }
  return nullptr;
}

struct Job {
  enum class Kind { update, remove, removeAll } kind;
  LensState lens;
};

class Model {
 public:
  void queue(Job job) { pending_.push_back(std::move(job)); }

  // Runs the queued jobs on both sides, then compares.
  void drain() {
    while (dispatch::drainMainQueue() > 0) {
    }
    for (const auto& job : pending_) apply(job);
    pending_.clear();
    check();
  }

 private:
  void apply(const Job& job) {
    switch (job.kind) {
      case Job::Kind::update: {
        const auto window = chosenWindow();
        if (!window || !window->contentView()) return;
        hostParent_ = window->contentView();
        for (auto& lens : lenses_) {
          if (sameId(lens.id, job.lens.id)) {
            lens = job.lens;
            return;
          }
        }
        lenses_.push_back(job.lens);
        return;
      }
      case Job::Kind::remove:
        std::erase_if(lenses_, [&](const LensState& lens) { return sameId(lens.id, job.lens.id); });
        break;
      case Job::Kind::removeAll:
        lenses_.clear();
        break;
    }
    if (lenses_.empty()) hostParent_ = nullptr;
  }

  void check() const {
    const auto& stored = LiquidGlassRuntime::store().lenses();
    FUZZ_CHECK(stored.size() == lenses_.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      FUZZ_CHECK(sameRecord(stored[i], lenses_[i]));
      FUZZ_CHECK(fuzz::isValidUTF8(stored[i].id) && !stored[i].id.empty());
      FUZZ_CHECK(fuzz::isValidUTF8(stored[i].label));
      for (std::size_t j = 0; j < i; ++j) {
        FUZZ_CHECK(fuzz::nfc(stored[i].id) != fuzz::nfc(stored[j].id));
      }
      // Each lens's row is identified by its id's canonical form.
      FUZZ_CHECK(LiquidGlassRuntime::store().canonicalId(i) == fuzz::nfc(stored[i].id));
    }
    // One overlay view, in the content view of the window that the latest stored
    // update chose, and no other left behind in any window.
    const auto& host = LiquidGlassRuntime::host();
    FUZZ_CHECK(stored.empty() == (host == nullptr));
    if (host) {
      const auto& rows = host->evaluatedTree().children.at(0).children;
      FUZZ_CHECK(rows.size() == stored.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(rows[i].key == LiquidGlassRuntime::store().canonicalId(i));
      }
    }
    FUZZ_CHECK((host ? host->superview() : nullptr) == hostParent_);
    for (const auto& window : appkit::Application::shared().windows()) {
      if (!window->contentView()) continue;
      for (const auto& view : window->contentView()->subviews()) {
        if (dynamic_cast<const GlassOverlay::PassThroughHostingView*>(view.get())) {
          FUZZ_CHECK(view == host);
        }
      }
    }
  }

  std::vector<Job> pending_;
  std::vector<LensState> lenses_;
  appkit::ViewPtr hostParent_;
};

appkit::WindowPtr windows[2];

void resetHost() {
  while (dispatch::drainMainQueue() > 0) {
  }
  LiquidGlassRuntime::removeAllJob();
  ui::AnimationClock::setTime(0);
  auto& app = appkit::Application::shared();
  app.reset();
  for (auto& window : windows) {
    window = appkit::Window::create({{0, 0}, {96, 64}}, "fuzz");
    window->setVisible(true);
  }
  app.setWindows({windows[0], windows[1]});
  app.setMainWindow(windows[0]);
}

void update(Input& in, Model& model) {
  const auto id = in.string();
  const double x = in.number(), y = in.number(), width = in.number(), height = in.number(),
               radius = in.number();
  const auto label = in.string();
  const double red = in.number(), green = in.number(), blue = in.number(), alpha = in.number();
  const std::uint8_t flags = in.byte();
  const bool expanded = flags & 1, dark = flags & 2, animated = flags & 4;
  const bool accepted = corvan_liquid_glass_update(id ? id->c_str() : nullptr, x, y, width, height,
                                                   radius, label ? label->c_str() : nullptr, red,
                                                   green, blue, alpha, expanded, dark, animated);
  const bool expected = id && label && !id->empty() && (*id)[0] != '\0' && width > 0 && height > 0;
  FUZZ_CHECK(accepted == expected);
  if (!accepted) return;
  LensState lens;
  lens.id = foundation::decodeUTF8Replacing(id->c_str());
  lens.label = foundation::decodeUTF8Replacing(label->c_str());
  lens.x = x;
  lens.y = y;
  lens.width = width;
  lens.height = height;
  lens.radius = radius;
  lens.tintRed = red;
  lens.tintGreen = green;
  lens.tintBlue = blue;
  lens.tintAlpha = alpha;
  lens.expanded = expanded;
  lens.dark = dark;
  model.queue({Job::Kind::update, std::move(lens)});
}

void changeWindows(Input& in, Model& model) {
  model.drain();
  auto& app = appkit::Application::shared();
  const std::uint8_t change = in.byte();
  auto& window = windows[change & 1];
  switch ((change >> 1) % 5) {
    case 0:
      window->setVisible(!window->isVisible());
      break;
    case 1:
      app.setMainWindow(change & 0x10 ? window : nullptr);
      break;
    case 2:
      app.setKeyWindow(change & 0x10 ? window : nullptr);
      break;
    case 3:
      // The host replaced the content view, which takes the overlay view with it.
      window->setContentView(change & 0x10 ? std::make_shared<appkit::View>() : nullptr);
      break;
    case 4:
      app.setWindows(change & 0x10 ? std::vector<appkit::WindowPtr>{windows[1], windows[0]}
                                   : std::vector<appkit::WindowPtr>{window});
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osinfo::setOperatingSystemVersion({26, 0, 0});
  osinfo::registerClass("NSGlassEffectView");
  appkit::View::setRefusesLayers(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  resetHost();
  Model model;
  Input in(data, size);
  int renders = 0;
  while (!in.empty()) {
    switch (in.byte() % 7) {
      case 0:
        update(in, model);
        break;
      case 1: {
        const auto id = in.string();
        FUZZ_CHECK(corvan_liquid_glass_remove(id ? id->c_str() : nullptr) == id.has_value());
        if (!id) break;
        LensState lens;
        lens.id = foundation::decodeUTF8Replacing(id->c_str());
        model.queue({Job::Kind::remove, std::move(lens)});
        break;
      }
      case 2:
        corvan_liquid_glass_remove_all();
        model.queue({Job::Kind::removeAll, {}});
        break;
      case 3:
        model.drain();
        break;
      case 4:
        changeWindows(in, model);
        break;
      case 5:
        ui::AnimationClock::advance(in.byte() / 64.0);
        break;
      case 6:
        // Drawing is the slow step: a few per input are enough to reach it.
        model.drain();
        if (renders++ < 3) ui::renderWindow(*windows[in.byte() & 1]);
        break;
    }
  }
  model.drain();
  return 0;
}
