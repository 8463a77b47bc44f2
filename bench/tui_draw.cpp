// Cost of one draw of the terminal object: render into the frame, diff
// against the previous frame and one write to an in-memory backend. The
// bytes each draw sends are reported as the counter bytes_per_draw.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tui/terminal.h"

namespace {

using namespace varnel;
using namespace varnel::tui;

class CountingBackend final : public Backend {
public:
    CountingBackend(Size size, std::size_t& bytes) : size_(size), bytes_(bytes) {}
    Result<Size> size() override { return size_; }
    Result<void> write(std::string_view bytes) override {
        bytes_ += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
        return {};
    }

private:
    Size size_;
    std::size_t& bytes_;
};

// A busy screen: every row full of text in alternating colours, `variant`
// choosing between two versions that differ in every cell.
void draw_screen(Frame& frame, int variant) {
    const Rect area = frame.area();
    const std::string text = variant == 0 ? "The quick brown fox jumps over the lazy dog. "
                                          : "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS!!!!! ";
    const Color colours[2][3] = {{Color::Cyan, Color::Yellow, Color::Green}, {Color::Red, Color::Blue, Color::White}};
    for (std::uint16_t y = area.top(); y < area.bottom(); ++y) {
        const Color colour = colours[variant][y % 3];
        std::uint16_t x = area.left();
        while (x < area.right()) {
            const std::uint16_t end = frame.buffer().set_string(x, y, text, area.right() - x, fg(colour));
            if (end == x) break;
            x = end;
        }
    }
}

enum class Change { None, OneCell, Everything };

void BM_Draw(benchmark::State& state) {
    const Size size{static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1))};
    const auto change = static_cast<Change>(state.range(2));
    std::size_t bytes = 0;
    Terminal terminal(std::make_unique<CountingBackend>(size, bytes), size);
    int frame_number = 0;
    const auto render = [&](Frame& frame) {
        const int variant = change == Change::Everything ? frame_number % 2 : 0;
        draw_screen(frame, variant);
        if (change == Change::OneCell) {
            frame.buffer().set_string(size.width / 2, size.height / 2, frame_number % 2 ? "x" : "y", 1, {});
        }
    };
    // The first frame draws everything; the measured ones follow it.
    if (!terminal.draw(render)) state.SkipWithError("draw failed");
    ++frame_number;
    bytes = 0;
    for (auto _ : state) {
        if (!terminal.draw(render)) state.SkipWithError("draw failed");
        ++frame_number;
    }
    state.counters["bytes_per_draw"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The frame alone, without diff and write: what the renderer's part costs.
void BM_RenderOnly(benchmark::State& state) {
    Buffer buffer(Rect{0, 0, static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1))});
    for (auto _ : state) {
        buffer.reset();
        Frame frame(buffer);
        draw_screen(frame, 0);
        benchmark::DoNotOptimize(buffer.cell(0, 0));
    }
}

void sizes_and_changes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "height", "change"});
    for (const auto& [w, h] : {std::pair{80, 24}, std::pair{300, 100}}) {
        for (const auto change : {Change::None, Change::OneCell, Change::Everything}) {
            b->Args({w, h, static_cast<int>(change)});
        }
    }
}

BENCHMARK(BM_Draw)->Apply(sizes_and_changes);
BENCHMARK(BM_RenderOnly)->ArgNames({"width", "height"})->Args({80, 24})->Args({300, 100});

} // namespace

BENCHMARK_MAIN();
