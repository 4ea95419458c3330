// RTP receive path against GStreamer's, on 1080p H.264 made by x264enc !
// rtph264pay (captured once into WORKDIR):
// - correctness, for a single-slice stream, a 4-slice stream and one whose
//   parameter sets are aggregated (STAP-A): every access unit we hand on must be
//   byte-identical to rtph264depay's byte-stream output for the same packets
//   (one file per access unit from multifilesink), and every picture decoded
//   from ours must have the framemd5 of the encoder's own output;
// - cost: the single-slice stream with 1% of its packets swapped with their
//   neighbour goes through our parse, key match, reorder, statistics and
//   start-code rebuild, and through rtpjitterbuffer ! rtph264depay from a pcap of
//   the same packets: packets per second, CPU per packet and their ratio;
// - loss: the same with every 500th packet dropped; pictures delivered by each.
//   rtp_bench [WORKDIR]   (default /tmp/rtp_bench)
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

// Packets travel two ways: in memory through the receive code called in this process, and as a
// pcap read by a gst-launch-1.0 child, and the two outputs are then compared or timed. Child
// processes hand their results back through files in the work directory whose names are reused, so
// two runs must not share a directory at the same time. The correctness checks come first because
// they also create the single-slice capture that the timing and loss parts reload. Only those
// checks decide the exit status; the timing and loss figures are just printed.
extern char** environ;

namespace {

using Packet = std::vector<std::uint8_t>;
// Frames per capture. The sequence and timestamp shifts in main and the expected picture totals
// are derived from it, but a capture already in the work directory keeps its old length.
constexpr int kFrames = 300;
// Must name the same source and number that Keyed passes to AddKey, or PackMatchesKey turns the
// packets away and no picture comes out.
constexpr const char* kKey = "BENCHCAM:0";

// Starts the program directly, without a shell, so "!" and "%06d" arrive as plain arguments.
// Blocks until the child ends and returns its exit code, or -1 when it could not be started or did
// not exit normally.
int Run(const std::vector<std::string>& args)
{
    // These pointers borrow from args, which outlives the spawn call; the closing null is what
    // marks the end of the list.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait, so it is retried; giving up early would leave status at 0,
    // which reads as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits on spaces only, with no quoting, and drops empty words, so "a  b" gives two words.
// Anything placed in a pipeline text, the work directory's path included, must therefore contain
// no space.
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

// The encoder's byte stream (enc) and its RTP packets (rtps), for x264 options
// and payloader options.
bool Capture(const std::string& enc, const std::string& rtps, const std::string& x264, const std::string& pay)
{
    // A capture is reused when both files exist and are not empty. The options are not compared,
    // so after changing them the old files have to be deleted.
    struct stat st{};
    if (stat(rtps.c_str(), &st) == 0 && st.st_size > 0 && stat(enc.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    // The packet file gets its final name only after the pipeline has succeeded, so an interrupted
    // capture is not mistaken for a complete one by the test above.
    const std::string tmp = rtps + ".part";
    std::vector<std::string> args = {"gst-launch-1.0", "-q"};
    for (auto& w : Words("videotestsrc num-buffers=" + std::to_string(kFrames) +
                         " ! video/x-raw,width=1920,height=1080,framerate=25/1"
                         " ! x264enc bitrate=6000 key-int-max=50 speed-preset=ultrafast tune=zerolatency " + x264 +
                         " ! video/x-h264,profile=baseline,stream-format=byte-stream ! tee name=t"
                         " ! queue ! filesink location=" + enc +
                         " t. ! queue ! rtph264pay config-interval=-1 pt=96 mtu=1400 " + pay +
                         " ! rtpstreampay ! filesink location=" + tmp))
        args.push_back(w);
    return Run(args) == 0 && std::rename(tmp.c_str(), rtps.c_str()) == 0;
}

// Undoes rtpstreampay's framing: a two-byte big-endian length before each packet. Bytes 05 78
// announce 0x578 = 1400 bytes, and the next length then lies 1402 bytes further on.
std::vector<Packet> ReadStream(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> out;
    size_t i = 0;
    while (i + 2 <= b.size()) {
        const size_t n = (static_cast<size_t>(b[i]) << 8) | b[i + 1];
        // A packet cut off at the end of the file is dropped rather than returned short.
        if (i + 2 + n > b.size())
            break;
        out.emplace_back(b.begin() + static_cast<long>(i + 2), b.begin() + static_cast<long>(i + 2 + n));
        i += 2 + n;
    }
    return out;
}

// Put16 and Put32 write in the machine's own byte order, which pcap allows because a reader
// detects it from the magic number. Network headers inside the frames need big-endian fields,
// hence Be16.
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
    // File header: magic number, version 2.4, zone and accuracy fields at zero, the largest
    // capture length, and link type 1 for Ethernet.
    Put32(f, 0xa1b2c3d4);
    Put16(f, 2);
    Put16(f, 4);
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, 65535);
    Put32(f, 1);
    std::uint64_t us = 0;
    for (const Packet& p : packets) {
        // The twelve zero bytes stand where the two Ethernet addresses go; the type 0x0800 after
        // them announces IPv4.
        std::vector<std::uint8_t> frame(12, 0);
        Be16(frame, 0x0800);
        // The UDP length counts its own 8-byte header and the IP length adds 20 more. A 1000-byte
        // packet gives 1008 and 1028, the latter stored as 04 04.
        const std::uint16_t udpLen = static_cast<std::uint16_t>(8 + p.size());
        const std::uint8_t ip[20] = {0x45, 0, static_cast<std::uint8_t>((20 + udpLen) >> 8),
                                     static_cast<std::uint8_t>(20 + udpLen), 0, 0, 0, 0, 64, 17, 0, 0,
                                     127, 0, 0, 1, 127, 0, 0, 1};
        frame.insert(frame.end(), ip, ip + 20);
        Be16(frame, 5000);
        Be16(frame, 5004);
        Be16(frame, udpLen);
        // A zero UDP checksum over IPv4 means that none was computed.
        Be16(frame, 0);
        frame.insert(frame.end(), p.begin(), p.end());
        // The record time is split into seconds and microseconds: at 200 us a packet, the packet
        // at index 5000 is stamped 1 s and 0 us.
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

// The steady clock has no fixed origin and is not affected by clock changes, so only differences
// between two calls mean anything.
double Wall()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both in seconds. CPU time adds up over threads, so for a pipeline with several threads cpu can
// exceed wall.
struct Figures {
    double wall = 0;
    double cpu = 0;
};

// Passed as the cookie through PlayRtpFrame to Sink. Leaving units null spares the timed runs the
// cost of copying the pictures.
struct SinkCount {
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
    std::vector<std::vector<std::uint8_t>>* units = nullptr; // kept when set
    std::vector<std::uint8_t> current;
};

// Receives an access unit in pieces, with marker set on its last one. Pieces must not be empty,
// because the last byte is read.
void Sink(int, int, int marker, const std::uint8_t* data, int len, void* cookie)
{
    auto* c = static_cast<SinkCount*>(cookie);
    // The last byte's value is added too, so bytes is a running sum that depends on the data and
    // not an exact byte count.
    c->bytes += static_cast<std::uint64_t>(len) + data[len - 1];
    // Adds the flag itself, so frames equals the number of pictures as long as marker is 0 or 1.
    c->frames += static_cast<std::uint64_t>(marker);
    if (c->units) {
        c->current.insert(c->current.end(), data, data + len);
        if (marker) {
            // Pieces gathered without a closing marker stay in current and never reach units, so
            // an unfinished picture is not compared.
            c->units->push_back(std::move(c->current));
            // A moved-from vector has an unspecified content; clearing it makes sure the next unit
            // starts empty.
            c->current.clear();
        }
    }
}

// What the multicast receive thread does for each datagram, then what the play
// thread does for a ready frame.
Figures Ours(const std::vector<Packet>& packets, SinkCount* count)
{
    // The pool is declared before the queue and so is destroyed after it. All of this setup
    // happens before the clocks start.
    CRtpPackPool pool;
    pool.Create();
    CRtpQueue queue;
    FrameStats stats;
    stats.Clear();
    const RtpScreenKey key = SplitScreenKey(kKey); // once per screen, as the receiver does
    const double w0 = Wall();
    const double c0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    // Stands in for a clock: it goes up by one for each packet accepted, so the statistics code
    // gets steadily rising times without a system call in the measured loop.
    std::uint32_t tick = 1;
    for (const Packet& p : packets) {
        CRtpPack* pack = pool.GetFreePack();
        // Limits the copy to the pack's buffer; a longer packet is cut, and the parser is given
        // the cut length.
        const size_t n = std::min(p.size(), static_cast<size_t>(kRtpPackBytes));
        std::memcpy(pack->m_data, p.data(), n);
        if (!ParseRtp(pack, static_cast<int>(n)))
            continue;
        if (!PackMatchesKey(pack, key)) {
            pack->Release();
            continue;
        }
        // Taken before the pack goes into the queue, since the loop does not touch the pack
        // afterwards.
        const int seq = pack->m_seq;
        InsertRtpPack(&queue, pack);
        UpdatePackStats(&stats, seq, static_cast<int>(n), tick++);
        // One packet can make several frames ready, for instance when it fills a gap, so frames
        // are played until none is returned.
        while (PlayRtpFrame(&queue, Sink, 0, count) > 0) {
        }
    }
    Figures f;
    f.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    f.wall = Wall() - w0;
    // Comes after both clocks are read, so emptying the queue is not measured; what is still
    // queued is not counted as delivered.
    ClearRtpQueue(&queue);
    return f;
}

// Covers only children that have ended and been waited for. Run waits for its child, so the
// difference of two calls around it is that child's whole CPU time, start-up included.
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

// Sorts by CPU time and returns the middle run whole, so wall is that run's own and not the median
// wall time. Five runs give index 2, three give index 1; the list must not be empty.
Figures Median(std::vector<Figures> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.cpu < b.cpu; });
    return runs[runs.size() / 2];
}

// The rate comes from wall time and the cost from CPU time, so they are not reciprocals. With
// 100000 packets, 0.5 s of wall and 0.2 s of CPU print as 200000 packets/s and 2.000 us.
void Print(const char* name, const Figures& f, size_t packets)
{
    std::printf("%-44s %12.0f packets/s %9.3f us CPU/packet\n", name, static_cast<double>(packets) / f.wall,
                f.cpu * 1e6 / static_cast<double>(packets));
}

std::vector<std::uint8_t> ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The md5 of each picture decoded from a byte-stream file (ffmpeg's framemd5).
std::vector<std::string> FrameMd5s(const std::string& file, const std::string& dir)
{
    // Each call overwrites the same file, so its lines are read before the next call.
    const std::string out = dir + "/md5.txt";
    std::vector<std::string> md5s;
    if (Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-i", file, "-f", "framemd5", out}) != 0)
        return md5s;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last field, after a comma and a space, hence the step of two.
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            md5s.push_back(line.substr(comma + 2));
    }
    return md5s;
}

// Both sides are fed the result of this function, so GStreamer sees the same keyed bytes as our
// code. Packets for which AddKey returns nothing are left out.
std::vector<Packet> Keyed(const std::string& rtps)
{
    std::vector<Packet> packets;
    for (const Packet& p : ReadStream(rtps)) {
        Packet keyed = sim::RtpShim::AddKey(p.data(), p.size(), "BENCHCAM", 0);
        if (!keyed.empty())
            packets.push_back(std::move(keyed));
    }
    return packets;
}

// A pcap does not say what its datagrams carry, so pcapparse has to be told. It must stay free of
// spaces because it also passes through Words.
const std::string kCaps = "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96";

// rtph264depay's access units for the packets of a pcap, one file each.
std::vector<std::vector<std::uint8_t>> GstUnits(const std::string& pcap, const std::string& dir, bool jitter)
{
    const std::string units = dir + "/gst_units";
    // Files left by a longer earlier run would otherwise be counted as units of this one.
    Run({"rm", "-rf", units});
    mkdir(units.c_str(), 0755);
    Run({"gst-launch-1.0", "-q", "filesrc", "location=" + pcap, "!", "pcapparse", "caps=" + kCaps, "!",
         jitter ? "rtpjitterbuffer" : "identity", "!", "rtph264depay", "!",
         "video/x-h264,stream-format=byte-stream,alignment=au", "!", "multifilesink",
         "location=" + units + "/%06d.h264"});
    std::vector<std::vector<std::uint8_t>> out;
    // multifilesink numbers its files from 000000 without gaps, so the first missing name ends the
    // list. A pipeline that wrote nothing yields an empty list.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.h264", i);
        struct stat st{};
        if (stat((units + name).c_str(), &st) != 0)
            break;
        out.push_back(ReadAll(units + name));
    }
    return out;
}

// ours and gst count access units, identical those equal at the same index. pictures and source
// count decoded frames from our stream and the encoder's, exact those with equal hashes at the
// same index.
struct Check {
    size_t ours = 0, gst = 0, identical = 0, pictures = 0, exact = 0, source = 0;
};

Check CheckStream(const std::string& dir, const std::string& name, const std::string& x264, const std::string& pay)
{
    Check c;
    const std::string enc = dir + "/" + name + ".h264", rtps = dir + "/" + name + ".rtps";
    if (!Capture(enc, rtps, x264, pay)) {
        std::fprintf(stderr, "capture of %s failed\n", name.c_str());
        // All counts are still zero here, which main rejects because it requires at least one unit
        // of ours.
        return c;
    }
    const std::vector<Packet> packets = Keyed(rtps);
    const std::string pcap = dir + "/" + name + ".pcap";
    WritePcap(pcap, packets);
    std::vector<std::vector<std::uint8_t>> ours;
    SinkCount count;
    count.units = &ours;
    Ours(packets, &count);
    // These packets are in order and complete, so no jitter buffer is needed and identity takes
    // its place.
    const auto gst = GstUnits(pcap, dir, false);
    c.ours = ours.size();
    c.gst = gst.size();
    // Compared by position: one missing or extra unit shifts all later ones and makes them count
    // as different.
    for (size_t i = 0; i < ours.size() && i < gst.size(); ++i)
        c.identical += ours[i] == gst[i] ? 1 : 0;
    const std::string oursFile = dir + "/" + name + ".ours.h264";
    {
        // The inner block closes the file, and so flushes it, before ffmpeg reads it.
        std::ofstream f(oursFile, std::ios::binary);
        for (const auto& u : ours)
            f.write(reinterpret_cast<const char*>(u.data()), static_cast<long>(u.size()));
    }
    const auto source = FrameMd5s(enc, dir);
    const auto got = FrameMd5s(oursFile, dir);
    c.source = source.size();
    c.pictures = got.size();
    for (size_t i = 0; i < got.size() && i < source.size(); ++i)
        c.exact += got[i] == source[i] ? 1 : 0;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/rtp_bench";
    // The result is ignored because the directory may already exist from an earlier run, whose
    // captures are then reused.
    mkdir(dir.c_str(), 0755);

    std::printf("access units against rtph264depay, pictures against the encoder (no loss, no reordering)\n");
    std::printf("%-30s %8s %8s %10s %10s %10s\n", "stream", "AUs ours", "AUs gst", "identical", "pictures",
                "md5 equal");
    const struct {
        const char* name;
        const char* x264;
        const char* pay;
    } streams[] = {
        {"single-slice", "threads=1", ""},
        // x264's own parameter sets, once per key frame: the payloader's copies
        // (config-interval=-1) would go before every IDR slice, which splits the
        // picture for any decoder and for rtph264depay alike.
        {"4-slice", "threads=4 sliced-threads=true option-string=slices=4", "config-interval=0"},
        {"stap-a", "threads=1", "aggregate-mode=zero-latency"},
    };
    bool allGood = true;
    for (const auto& st : streams) {
        const Check c = CheckStream(dir, st.name, st.x264, st.pay);
        std::printf("%-30s %8zu %8zu %10zu %10zu %10zu\n", st.name, c.ours, c.gst, c.identical, c.pictures, c.exact);
        // Equal counts are required as well as equal contents, since a comparison up to the
        // shorter list would not notice units missing at the end.
        allGood = allGood && c.ours > 0 && c.ours == c.gst && c.identical == c.ours && c.pictures == c.source &&
                  c.exact == c.source;
    }

    std::vector<Packet> packets = Keyed(dir + "/single-slice.rtps");
    // Each copy is made from this untouched original, so the shifts multiply by r and do not add
    // up from copy to copy.
    std::vector<Packet> base = packets;
    // Repeated so that the cost is measured over enough packets.
    for (int r = 1; r < 4; ++r) {
        std::vector<Packet> more = base;
        // Continues the numbering where the previous copy ended, modulo 65536. If 1000 packets
        // start at 65000, the first copy starts at 66000, which wraps to 464.
        const std::uint16_t shift = static_cast<std::uint16_t>(r * base.size());
        // One frame at 25 per second is 90000 / 25 = 3600 ticks, so the first copy is moved by 300
        // * 3600 = 1080000 ticks and follows on without a jump.
        const std::uint32_t tshift = static_cast<std::uint32_t>(r * kFrames * 3600);
        for (Packet& p : more) {
            // The sequence number is in bytes 2 and 3 of the RTP header and the timestamp in bytes
            // 4 to 7, both big-endian.
            const std::uint16_t seq = static_cast<std::uint16_t>(((p[2] << 8) | p[3]) + shift);
            p[2] = static_cast<std::uint8_t>(seq >> 8);
            p[3] = static_cast<std::uint8_t>(seq);
            std::uint32_t ts = (static_cast<std::uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            ts += tshift;
            for (int i = 0; i < 4; ++i)
                p[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        }
        packets.insert(packets.end(), more.begin(), more.end());
    }
    // The fixed seed gives the same swaps for the same capture, so runs can be compared.
    std::mt19937 rng(6);
    size_t swapped = 0;
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        if (rng() % 200 == 0) { // each swap moves two packets: 1% in all
            std::swap(packets[i], packets[i + 1]);
            ++swapped;
            // Steps over the packet just moved back, so no packet is moved twice: after a swap at
            // 10 the next candidate is 12.
            ++i;
        }
    const std::string pcap = dir + "/reordered.pcap";
    WritePcap(pcap, packets);
    std::printf("\n1080p, 1%% reordered: %zu packets, %zu swapped pairs (%.2f%% of packets moved), %d frames\n",
                packets.size(), swapped, 200.0 * static_cast<double>(swapped) / static_cast<double>(packets.size()),
                4 * kFrames);

    std::vector<Figures> ours;
    SinkCount count;
    for (int i = 0; i < 5; ++i) {
        // Started afresh for each run, so the total printed later is that of the last run and not
        // of all five.
        count = SinkCount{};
        ours.push_back(Ours(packets, &count));
    }
    std::vector<Figures> gst, parse;
    for (int i = 0; i < 3; ++i) {
        // With sync=false the sink does not wait for the packets' timestamps; otherwise the
        // pipeline would be timed at the pcap's pace.
        gst.push_back(Gst("filesrc location=" + pcap + " ! pcapparse caps=" + kCaps +
                          " ! rtpjitterbuffer ! rtph264depay ! fakesink sync=false"));
        parse.push_back(Gst("filesrc location=" + pcap + " ! pcapparse caps=" + kCaps + " ! fakesink sync=false"));
    }
    const Figures o = Median(ours), g = Median(gst), p = Median(parse);
    // Subtracting the parse-only pipeline removes process start and file reading from the cost.
    // Noise can make the difference zero or negative, which is why the ratio below tests it first.
    Figures depay{g.wall - p.wall, g.cpu - p.cpu};
    const size_t gstUnits = GstUnits(pcap, dir, true).size();
    std::printf("pictures delivered: ours %llu, gst %zu (of %d)\n", static_cast<unsigned long long>(count.frames),
                gstUnits, 4 * kFrames);
    Print("ours: parse, key, reorder, stats, rebuild", o, packets.size());
    Print("gst: pcapparse ! rtpjitterbuffer ! depay", g, packets.size());
    Print("gst: pcapparse alone (process, file)", p, packets.size());
    Print("gst: jitterbuffer + depay (difference)", depay, packets.size());
    std::printf("ratio ours/gst CPU per packet: %.3f (whole pipeline), %.3f (jitterbuffer + depay only)\n",
                o.cpu / g.cpu, depay.cpu > 0 ? o.cpu / depay.cpu : 0.0);
    // The packet count cancels out, so the ratio of the two rates is the inverse ratio of the wall
    // times.
    std::printf("ratio ours/gst packets per second: %.2f (whole pipeline)\n", g.wall / o.wall);

    // Loss: every 500th packet dropped (of the reordered stream).
    std::vector<Packet> lossy;
    // Drops indices 499, 999 and so on: 2000 packets lose 4. The index is the position after the
    // swaps, not the sequence number.
    for (size_t i = 0; i < packets.size(); ++i)
        if (i % 500 != 499)
            lossy.push_back(packets[i]);
    const std::string lossPcap = dir + "/lossy.pcap";
    WritePcap(lossPcap, lossy);
    SinkCount lossCount;
    Ours(lossy, &lossCount);
    const size_t gstLoss = GstUnits(lossPcap, dir, true).size();
    std::printf("\nloss 1/500 (%zu packets dropped): pictures delivered ours %llu, gst %zu (of %d)\n",
                packets.size() - lossy.size(), static_cast<unsigned long long>(lossCount.frames), gstLoss,
                4 * kFrames);
    std::printf("\ncorrectness: %s\n", allGood ? "every access unit identical, every picture exact" : "MISMATCH");
    return allGood ? 0 : 1;
}
