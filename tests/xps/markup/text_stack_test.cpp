#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xps/markup/text_stack.h"

namespace xpsrender {
namespace {

// Elements open and close as a page's do, each copying texts of many sizes: those that fit the
// room left, those that take a later chunk, and those larger than any chunk. Every copy keeps its
// bytes until its element closes, whichever way it was placed.
TEST(TextStack, CopiesKeepTheirBytesUntilTheirElementCloses) {
  pmContext memory;
  TextStack texts(memory);
  std::mt19937 random(25);
  struct Copy {
    std::string_view view;
    std::string text;
  };
  struct Open {
    TextStack::Mark mark;
    std::size_t copies;
  };
  std::vector<Copy> copies;
  std::vector<Open> open;
  const auto intact = [&] {
    for (const Copy& copy : copies)
      if (copy.view != copy.text) return false;
    return true;
  };
  for (int step = 0; step < 4000; ++step) {
    const unsigned action = random() % 8;
    if (action == 0 && !open.empty()) {
      texts.release(open.back().mark);
      copies.resize(open.back().copies);
      open.pop_back();
    } else if (action == 1 && open.size() < 40) {
      open.push_back({texts.mark(), copies.size()});
    } else {
      const std::size_t sizes[] = {0, 1, 40, 700, 6000, 16383, 16384, 16385, 40000};
      std::string text(sizes[random() % std::size(sizes)] + random() % 3, '\0');
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      const std::optional<std::string_view> view = texts.copy(text);
      ASSERT_TRUE(view);
      copies.push_back({*view, std::move(text)});
    }
    ASSERT_TRUE(intact()) << "at step " << step;
  }
}

}  // namespace
}  // namespace xpsrender
