// Test media for the video library's tests: the files of scripts/make-test-media
// (found through CAMC_MEDIA), cut into the frames a camera sends, and ffmpeg's
// own decode of a picture as the reference.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

using Bytes = std::vector<std::uint8_t>;

inline std::string Media(const char* name)
{
    const char* dir = std::getenv("CAMC_MEDIA");
    return std::string(dir ? dir : ".") + "/" + name;
}

inline Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Cuts an Annex-B stream into access units, each beginning with a 4-byte start
// code: a unit that starts a new picture (its first slice) or a parameter set,
// SEI or delimiter before one begins the next frame.
inline std::vector<Bytes> SplitFrames(const Bytes& s, bool h265)
{
    std::vector<size_t> starts; // offsets of unit headers
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> frames;
    Bytes current;
    bool picture = false;
    for (size_t u = 0; u < starts.size(); ++u) {
        const size_t h = starts[u];
        size_t end = u + 1 < starts.size() ? starts[u + 1] - 3 : s.size();
        while (end > h && s[end - 1] == 0)
            --end; // the zero of a 4-byte start code belongs to the next unit
        bool slice, first, prefix;
        if (h265) {
            const int type = (s[h] >> 1) & 0x3F;
            slice = type <= 21;
            first = slice && h + 2 < s.size() && (s[h + 2] & 0x80);
            prefix = type >= 32 && type <= 39;
        } else {
            const int type = s[h] & 0x1F;
            slice = type >= 1 && type <= 5;
            first = slice && h + 1 < s.size() && (s[h + 1] & 0x80);
            prefix = type == 6 || type == 7 || type == 8 || type == 9;
        }
        if ((first || prefix) && picture) {
            frames.push_back(std::move(current));
            current.clear();
            picture = false;
        }
        if (slice)
            picture = true;
        static const std::uint8_t kStart[4] = {0, 0, 0, 1};
        current.insert(current.end(), kStart, kStart + 4);
        current.insert(current.end(), s.begin() + static_cast<long>(h), s.begin() + static_cast<long>(end));
    }
    if (picture)
        frames.push_back(std::move(current));
    return frames;
}

inline int Run(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program and returns what it wrote to stdout.
inline std::string Output(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// ffmpeg's decode of picture `index` of the file (or the picture at `seconds`),
// scaled to w x h by the fast bilinear filter, as 32-bit BGRA.
inline Bytes Reference(const std::string& file, int w, int h, int index, double seconds = -1)
{
    const std::string out = std::string(::testing::TempDir()) + "ref_" + std::to_string(getpid()) + ".bgra";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (seconds >= 0) {
        args.push_back("-ss");
        args.push_back(std::to_string(seconds));
    }
    // The first index + 1 pictures, of which the last is kept: ffmpeg's picture
    // count restarts where the size changes, so it cannot pick one by number.
    args.insert(args.end(), {"-i", file, "-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=fast_bilinear",
                             "-frames:v", std::to_string(seconds >= 0 ? 1 : index + 1), "-pix_fmt", "bgra", "-f",
                             "rawvideo", out});
    EXPECT_EQ(Run(args), 0);
    Bytes b = ReadAll(out);
    std::remove(out.c_str());
    const size_t picture = static_cast<size_t>(w) * h * 4;
    if (b.size() >= picture)
        b.erase(b.begin(), b.end() - static_cast<long>(picture));
    return b;
}

// PSNR over the colour bytes of two BGRA pictures (the alpha byte is left out).
inline double Psnr(const std::uint8_t* a, const std::uint8_t* b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a[i * 4 + c]) - b[i * 4 + c];
            sum += d * d;
        }
    const double mse = sum / (pixels * 3.0);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Waits (bounded) until the predicate holds; never a fixed sleep.
template <class F> bool Eventually(F f, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

} // namespace vtest
