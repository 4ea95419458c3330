// The placements of the grid's eight layouts.
#include "zelvaro/screens/video_screen.h"

#include <algorithm>
#include <iterator>

namespace {
RECT Cell(int x, int y, int w, int h)
{
    return RECT{x, y, x + w, y + h};
}
} // namespace

bool IsScreenLayout(int n)
{
    return std::find(std::begin(kScreenLayouts), std::end(kScreenLayouts), n) != std::end(kScreenLayouts);
}

// The order of the result matters: ApplyLayout gives rectangle k to the k-th pane of the page.
// Cells keep one pixel to the border and two between each other, where the panes draw their
// frames. An unknown n gives an empty list.
std::vector<RECT> ScreenLayoutRects(int n, int W, int H)
{
    std::vector<RECT> out;
    if (n == 1) {
        out.push_back(Cell(1, 1, W - 2, H - 2));
        return out;
    }
    const int N = n == 4 ? 2 : (n == 6 || n == 9) ? 3 : (n == 8 || n == 16) ? 4 : (n == 28 || n == 36) ? 6 : 0;
    if (N == 0)
        return out;
    const int cw = (W - 2 * N) / N, ch = (H - 2 * N) / N;
    // The last column and row take what the division leaves over: a width of 1000 in 3 columns
    // gives cw = 331 and lw = 998 - 666 = 332.
    const int lw = W - 2 - (N - 1) * (cw + 2), lh = H - 2 - (N - 1) * (ch + 2);
    auto x = [&](int c) { return 1 + c * (cw + 2); };
    auto y = [&](int r) { return 1 + r * (ch + 2); };
    // Row by row; the last column and row stretch unless the layout keeps plain cells.
    auto grid = [&](int r0, int c0, int rows, bool stretch) {
        // rows is the end index, not a count: a start at row 3 with rows 6 gives three rows.
        for (int r = r0; r < rows; ++r)
            for (int c = c0; c < N; ++c)
                out.push_back(Cell(x(c), y(r), stretch && c == N - 1 ? lw : cw, stretch && r == N - 1 ? lh : ch));
    };
    switch (n) {
    case 4:
        grid(0, 0, N, false);
        break;
    case 9: case 16: case 36:
        grid(0, 0, N, true);
        break;
    case 6:
        // The large pane covers two cells and the gap between them each way.
        out.push_back(Cell(1, 1, 2 * cw + 2, 2 * ch + 2));
        out.push_back(Cell(x(2), y(0), lw, ch));
        out.push_back(Cell(x(2), y(1), lw, ch));
        for (int c = 0; c < 3; ++c)
            out.push_back(Cell(x(c), y(2), cw, lh));
        break;
    case 8:
        out.push_back(Cell(1, 1, 3 * cw + 4, 3 * ch + 4));
        for (int r = 0; r < 3; ++r)
            out.push_back(Cell(x(3), y(r), lw, ch));
        for (int c = 0; c < 3; ++c)
            out.push_back(Cell(x(c), y(3), cw, lh));
        out.push_back(Cell(x(3), y(3), lw, ch));
        break;
    case 28:
        // One large pane, nine cells beside it and 18 below make 28.
        out.push_back(Cell(1, 1, 3 * cw + 4, 3 * ch + 4));
        for (int r = 0; r < 3; ++r)
            for (int c = 3; c < 6; ++c)
                out.push_back(Cell(x(c), y(r), c == 5 ? lw : cw, ch));
        grid(3, 0, N, true);
        break;
    default:
        break;
    }
    return out;
}
