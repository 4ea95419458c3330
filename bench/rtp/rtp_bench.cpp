// RTP receive path against GStreamer's: one captured H.264 packet stream (made by
// x264enc ! rtph264pay, at least 100,000 packets, 1% of them swapped with their
// neighbour) goes through our parse, key match, reorder, statistics and
// start-code rebuild, and through rtpjitterbuffer ! rtph264depay from a pcap of
// the same packets. Prints packets per second and CPU time per packet of both,
// and their ratio.
//   rtp_bench [WORKDIR]   (default /tmp/rtp_bench; the capture is kept there)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ruviru/frames/frame_stats.h"
#include "ruviru/rtp/rtp_pack.h"
#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_queue.h"
#include "ruviru/rtp/rtp_stats.h"
#include "sim/rtp/rtp_shim.h"

extern char** environ;

namespace {

using Packet = std::vector<std::uint8_t>;
constexpr int kFrames = 7000;
constexpr const char* kKey = "BENCHCAM:0";

int Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const std::string w = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!w.empty())
            out.push_back(w);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

bool Capture(const std::string& file)
{
    struct stat st{};
    if (stat(file.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    const std::string tmp = file + ".part";
    std::vector<std::string> args = {"gst-launch-1.0", "-q"};
    for (auto& w : Words("videotestsrc num-buffers=" + std::to_string(kFrames) +
                         " ! video/x-raw,width=320,height=240,framerate=25/1"
                         " ! x264enc bitrate=2000 key-int-max=25 speed-preset=ultrafast tune=zerolatency threads=1"
                         " ! video/x-h264,profile=baseline,stream-format=byte-stream"
                         " ! rtph264pay config-interval=-1 pt=96 mtu=600 ! rtpstreampay ! filesink location=" +
                         tmp))
        args.push_back(w);
    return Run(args) == 0 && std::rename(tmp.c_str(), file.c_str()) == 0;
}

std::vector<Packet> ReadStream(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> out;
    size_t i = 0;
    while (i + 2 <= b.size()) {
        const size_t n = (static_cast<size_t>(b[i]) << 8) | b[i + 1];
        if (i + 2 + n > b.size())
            break;
        out.emplace_back(b.begin() + static_cast<long>(i + 2), b.begin() + static_cast<long>(i + 2 + n));
        i += 2 + n;
    }
    return out;
}

void Put16(std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void Be16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A classic pcap of UDP datagrams on an Ethernet link, one every 200 us.
void WritePcap(const std::string& file, const std::vector<Packet>& packets)
{
    std::ofstream f(file, std::ios::binary);
    Put32(f, 0xa1b2c3d4);
    Put16(f, 2);
    Put16(f, 4);
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, 65535);
    Put32(f, 1);
    std::uint64_t us = 0;
    for (const Packet& p : packets) {
        std::vector<std::uint8_t> frame(12, 0);
        Be16(frame, 0x0800);
        const std::uint16_t udpLen = static_cast<std::uint16_t>(8 + p.size());
        const std::uint8_t ip[20] = {0x45, 0, static_cast<std::uint8_t>((20 + udpLen) >> 8),
                                     static_cast<std::uint8_t>(20 + udpLen), 0, 0, 0, 0, 64, 17, 0, 0,
                                     127, 0, 0, 1, 127, 0, 0, 1};
        frame.insert(frame.end(), ip, ip + 20);
        Be16(frame, 5000);
        Be16(frame, 5004);
        Be16(frame, udpLen);
        Be16(frame, 0);
        frame.insert(frame.end(), p.begin(), p.end());
        Put32(f, static_cast<std::uint32_t>(us / 1000000));
        Put32(f, static_cast<std::uint32_t>(us % 1000000));
        Put32(f, static_cast<std::uint32_t>(frame.size()));
        Put32(f, static_cast<std::uint32_t>(frame.size()));
        f.write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
        us += 200;
    }
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    double wall = 0;
    double cpu = 0;
};

struct SinkCount {
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
};

void Sink(int, int, int marker, const std::uint8_t* data, int len, void* cookie)
{
    auto* c = static_cast<SinkCount*>(cookie);
    c->bytes += static_cast<std::uint64_t>(len) + data[len - 1];
    c->frames += static_cast<std::uint64_t>(marker);
}

// What the multicast receive thread does for each datagram, then what the play
// thread does for a ready frame.
Figures Ours(const std::vector<Packet>& packets, SinkCount* count)
{
    CRtpPackPool pool;
    pool.Create();
    CRtpQueue queue;
    FrameStats stats;
    stats.Clear();
    const double w0 = Wall();
    const double c0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::uint32_t tick = 1;
    for (const Packet& p : packets) {
        CRtpPack* pack = pool.GetFreePack();
        const size_t n = std::min(p.size(), static_cast<size_t>(kRtpPackBytes));
        std::memcpy(pack->m_data, p.data(), n);
        if (!ParseRtp(pack, static_cast<int>(n)))
            continue;
        char key[80];
        if (!RtpPackKey(pack, key, sizeof key) || std::strcmp(key, kKey) != 0) {
            pack->Release();
            continue;
        }
        const int seq = pack->m_seq;
        InsertRtpPack(&queue, pack);
        UpdatePackStats(&stats, seq, static_cast<int>(n), tick++);
        while (PlayRtpFrame(&queue, Sink, 0, count) > 0) {
        }
    }
    Figures f;
    f.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    f.wall = Wall() - w0;
    ClearRtpQueue(&queue);
    return f;
}

double ChildCpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Figures Gst(const std::string& pipeline)
{
    std::vector<std::string> args = {"gst-launch-1.0", "-q"};
    for (auto& w : Words(pipeline))
        args.push_back(w);
    const double c0 = ChildCpu();
    const double w0 = Wall();
    const int rc = Run(args);
    Figures f;
    f.wall = Wall() - w0;
    f.cpu = ChildCpu() - c0;
    if (rc != 0)
        std::fprintf(stderr, "gst-launch-1.0 failed (%d)\n", rc);
    return f;
}

Figures Median(std::vector<Figures> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.cpu < b.cpu; });
    return runs[runs.size() / 2];
}

void Print(const char* name, const Figures& f, size_t packets)
{
    std::printf("%-44s %12.0f packets/s %9.3f us CPU/packet\n", name, static_cast<double>(packets) / f.wall,
                f.cpu * 1e6 / static_cast<double>(packets));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rtp_bench";
    mkdir(dir.c_str(), 0755);
    const std::string capture = dir + "/stream.rtps";
    if (!Capture(capture)) {
        std::fprintf(stderr, "capture failed (gst-launch-1.0 with x264enc and rtph264pay needed)\n");
        return 1;
    }
    std::vector<Packet> packets;
    for (const Packet& p : ReadStream(capture)) {
        Packet keyed = sim::RtpShim::AddKey(p.data(), p.size(), "BENCHCAM", 0);
        if (!keyed.empty())
            packets.push_back(std::move(keyed));
    }
    std::mt19937 rng(6);
    size_t swapped = 0;
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        if (rng() % 200 == 0) { // each swap moves two packets: 1% in all
            std::swap(packets[i], packets[i + 1]);
            ++swapped;
            ++i;
        }
    const std::string pcap = dir + "/stream.pcap";
    WritePcap(pcap, packets);
    std::printf("stream: %zu packets, %zu swapped pairs (%.2f%% of packets moved), %d frames\n", packets.size(),
                swapped, 200.0 * static_cast<double>(swapped) / static_cast<double>(packets.size()), kFrames);

    std::vector<Figures> ours;
    SinkCount count;
    for (int i = 0; i < 5; ++i) {
        count = SinkCount{};
        ours.push_back(Ours(packets, &count));
    }
    const std::string caps = "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96";
    std::vector<Figures> gst, parse;
    for (int i = 0; i < 3; ++i) {
        gst.push_back(Gst("filesrc location=" + pcap + " ! pcapparse caps=" + caps +
                          " ! rtpjitterbuffer ! rtph264depay ! fakesink sync=false"));
        parse.push_back(Gst("filesrc location=" + pcap + " ! pcapparse caps=" + caps + " ! fakesink sync=false"));
    }
    const Figures o = Median(ours), g = Median(gst), p = Median(parse);
    Figures depay{g.wall - p.wall, g.cpu - p.cpu};
    std::printf("ours: %llu frames out, %llu bytes\n", static_cast<unsigned long long>(count.frames),
                static_cast<unsigned long long>(count.bytes));
    Print("ours: parse, key, reorder, stats, rebuild", o, packets.size());
    Print("gst: pcapparse ! rtpjitterbuffer ! depay", g, packets.size());
    Print("gst: pcapparse alone (process, file)", p, packets.size());
    Print("gst: jitterbuffer + depay (difference)", depay, packets.size());
    std::printf("ratio ours/gst CPU per packet: %.3f (whole pipeline), %.3f (jitterbuffer + depay only)\n",
                o.cpu / g.cpu, depay.cpu > 0 ? o.cpu / depay.cpu : 0.0);
    std::printf("ratio ours/gst packets per second: %.2f (whole pipeline)\n", g.wall / o.wall);
    return 0;
}
