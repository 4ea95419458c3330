/*
 * Turns requests into XML messages, replies back into fixed-layout structs, and message text into
 * the byte frames that carry it. A request encoder starts a Writer with the message type and the
 * sender's credentials, adds its fields, and lets Finish prepend the declaration and, off the LAN,
 * put an outer message around the result. A decoder loads the text into a Reader, fetches elements
 * by name and returns the first error it meets. Parameter groups travel as hex of the record's own
 * bytes, so both directions depend on the same GroupRanges layout. No state outlives a call.
 */
#include "platform/local/codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"
#include "platform/xml/markup.h"

namespace local {

// The texts are literals, so the pointer stays valid and is not freed. With no default label a
// compiler can warn when a new enumerator lacks a case; a value outside the enum falls through to
// "?".
const char* DecodeErrorText(DecodeError e)
{
    switch (e) {
    case DecodeError::None: return "ok";
    case DecodeError::NotXml: return "not a well-formed message";
    case DecodeError::WrongType: return "unexpected message type";
    case DecodeError::MissingElement: return "missing element";
    case DecodeError::BadNumber: return "bad number";
    case DecodeError::TextTooLong: return "text longer than its field";
    case DecodeError::BadHex: return "bad hex data";
    case DecodeError::BadLength: return "group or item length wrong";
    case DecodeError::TooManySensors: return "more than 32 sensors";
    case DecodeError::TooManyChannels: return "more than 16 channels";
    case DecodeError::BadFrame: return "bad frame";
    }
    return "?";
}

// ---- frames -----------------------------------------------------------------

bool MakeFrame(std::string_view text, std::string* out)
{
    // The length has to fit the two bytes written below, so kMaxText must not exceed 65535. A
    // refused text leaves *out as it was.
    if (text.empty() || text.size() > kMaxText)
        return false;
    out->clear();
    // Four extra bytes: a leading zero, two for the length and a closing NUL. The length goes low
    // byte first and counts the text alone, so 300 characters give 0x2C, 0x01.
    out->reserve(text.size() + 4);
    out->push_back('\0');
    out->push_back(static_cast<char>(text.size() & 0xFF));
    out->push_back(static_cast<char>(text.size() >> 8));
    out->append(text);
    out->push_back('\0');
    return true;
}

// Needs only the first bytes of a frame, so a stream reader can learn how much text follows before
// it has arrived. *length is written only on success.
DecodeError ParseFrameHeader(std::span<const std::uint8_t> header, std::uint16_t* length)
{
    if (header.size() < kFrameHeader || header[0] != 0)
        return DecodeError::BadFrame;
    // Undoes the low-byte-first order of MakeFrame: 0x2C, 0x01 becomes 44 + 256 = 300.
    const std::uint16_t l = static_cast<std::uint16_t>(header[1] | (header[2] << 8));
    if (l == 0 || l > kMaxText)
        return DecodeError::BadFrame;
    *length = l;
    return DecodeError::None;
}

// Expects the complete frame in bytes; a frame cut short gives BadFrame just as a wrong header
// does. *text points into bytes, so that buffer must outlive it. *used covers header, text and the
// final byte, which makes it the offset of the next frame in the same buffer.
DecodeError ParseFrame(std::span<const std::uint8_t> bytes, std::string_view* text, std::size_t* used)
{
    std::uint16_t l = 0;
    if (DecodeError e = ParseFrameHeader(bytes, &l); e != DecodeError::None)
        return e;
    // Cannot wrap below zero, because ParseFrameHeader has already refused a span shorter than the
    // header.
    const std::size_t remaining = bytes.size() - kFrameHeader;
    if (static_cast<std::size_t>(l) + 1 > remaining)
        return DecodeError::BadFrame;
    *text = std::string_view(reinterpret_cast<const char*>(bytes.data()) + kFrameHeader, l);
    *used = kFrameHeader + l + 1;
    return DecodeError::None;
}

// ---- writing ----------------------------------------------------------------

namespace {

// Replaces the characters that XML would take for markup, so a value such as a<b arrives as text
// and not as a tag. Other bytes pass unchanged, and the input is expected to be in the encoding
// the declaration names.
std::string Escape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds one Message as a growing string. The calls return the writer itself, so fields can be
// chained, and they appear in the message in call order.
class Writer {
public:
    explicit Writer(const char* type)
    {
        m_text = "<Message Version=\"1.0.0\">\r\n<QMX_HEADER><MessageType>";
        m_text += type;
        m_text += "</MessageType></QMX_HEADER>\r\n";
    }
    // Only the value is escaped. The name is written as it is and must therefore be a valid
    // element name.
    Writer& Text(const char* name, std::string_view value)
    {
        m_text += '<';
        m_text += name;
        m_text += '>';
        m_text += Escape(value);
        m_text += "</";
        m_text += name;
        m_text += ">\r\n";
        return *this;
    }
    Writer& Number(const char* name, long long v) { return Text(name, std::to_string(v)); }
    // Appends without escaping, for tags and finished messages. A caller that opens an element
    // here must also close it here, since nothing tracks the nesting.
    Writer& Raw(std::string_view xml)
    {
        m_text += xml;
        return *this;
    }
    // Returns a closed copy and leaves m_text open, so calling it does not end the writer.
    std::string Done() const { return m_text + "</Message>"; }

private:
    std::string m_text;
};

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Puts the fields that identify the request ahead of the caller's own. A LAN request carries user
// and password; any other carries the device's serial number and type instead.
Writer Start(const RequestHead& head, const char* type)
{
    Writer w(type);
    w.Text("PUA_ID", head.devId);
    if (head.lan) {
        w.Text("USER", head.user).Text("PASSWORD", head.password);
    } else {
        w.Text("PUA_SN", head.serial).Number("PUA_TYPE", head.type);
    }
    return w;
}

// Completes what Start began and must get the same head. Off the LAN the finished message is
// nested inside P2P_MSGS of an MSG_TCP_P2P_REQ that repeats the device id. The inner message goes
// through Raw, as escaping would turn its tags into text, and the declaration is added once, at
// the very front, where XML requires it.
std::string Finish(const RequestHead& head, const Writer& w)
{
    if (head.lan)
        return kDecl + w.Done();
    Writer outer("MSG_TCP_P2P_REQ");
    outer.Text("PUA_ID", head.devId).Raw("<P2P_MSGS>\r\n").Raw(w.Done()).Raw("\r\n</P2P_MSGS>\r\n");
    return kDecl + outer.Done();
}

// Lists the flagged group numbers in ascending order: flags 0, 2 and 5 give "0,2,5". An empty mask
// gives an empty text.
std::string GroupList(const ParamMask& mask)
{
    std::string s;
    for (int g = 0; g < kParamGroupCount; ++g) {
        if (!mask.flags[g])
            continue;
        if (!s.empty())
            s += ',';
        s += std::to_string(g);
    }
    return s;
}

// Writes one element per flagged group, named G and its number, holding the group's byte ranges as
// one run of hex. A group without ranges gets no element although GroupList still names it;
// DecodeParamReply skips such groups by the same test.
bool AppendGroups(Writer& w, const DevParamRecord& r, const ParamMask& mask)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
    for (int g = 0; g < kParamGroupCount; ++g) {
        if (!mask.flags[g] || GroupRanges(g).empty())
            continue;
        std::string hex;
        if (g == PARAM_RF) {
            // Checked before the table is read, because the count decides how many entries are
            // turned into hex.
            if (r.rf.count > kMaxRfSensors)
                return false;
            // The table member is zeroed in a copy, so the value it has in this process is not
            // sent and the caller's record stays unchanged. The header is followed by just the
            // entries in use: a count of 2 sends two entries, not the whole table.
            RfHeader h = r.rf;
            h.table = 0;
            hex = ToHex(reinterpret_cast<const std::uint8_t*>(&h), sizeof h);
            hex += ToHex(reinterpret_cast<const std::uint8_t*>(SensorTable(r)), r.rf.count * sizeof(RfSensorEntry));
        } else {
            for (const ByteRange& range : GroupRanges(g))
                hex += ToHex(bytes + range.offset, range.size);
        }
        w.Text(("G" + std::to_string(g)).c_str(), hex);
    }
    return true;
}

} // namespace

// Two digits per byte, high half first: 0x2F becomes "2f".
std::string ToHex(const std::uint8_t* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[data[i] >> 4];
        s[2 * i + 1] = digits[data[i] & 15];
    }
    return s;
}

// Takes upper and lower case, but the text must hold exactly two digits for each of the n bytes.
// Bytes before a bad digit have already been written when it returns false, so a caller that must
// keep its old data decodes into a copy.
bool FromHex(std::string_view hex, std::uint8_t* out, std::size_t n)
{
    if (hex.size() != 2 * n)
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string EncodeProbe() { return kDecl + Writer("MSG_LAN_PROBE_REQ").Done(); }

std::string EncodeLogin(const RequestHead& head) { return Finish(head, Start(head, "MSG_LAN_LOGIN_REQ")); }

std::string EncodeUpgrade(const RequestHead& head, const std::string& ip, int port)
{
    Writer w = Start(head, "MSG_LAN_UPGRADE_REQ");
    w.Text("IP", ip).Number("PORT", port);
    return Finish(head, w);
}

// The request may be null, which asks for channel 0 in both channel fields. A false result means
// the message exceeds kMaxText; *out has been overwritten by then and must not be sent.
bool EncodeGetParam(const RequestHead& head, const DevParamRecord* request, const ParamMask& mask, std::string* out)
{
    Writer w = Start(head, "MSG_PUA_GET_PARAM_REQ");
    w.Text("GROUPS", GroupList(mask));
    w.Number("CHN", request ? request->chnStreamIndex : 0);
    w.Number("COLORCHN", request ? request->color.channel : 0);
    *out = Finish(head, w);
    return out->size() <= kMaxText;
}

bool EncodeSetParam(const RequestHead& head, const DevParamRecord& record, const ParamMask& mask, std::string* out)
{
    Writer w = Start(head, "MSG_PUA_SET_PARAM_REQ");
    w.Text("GROUPS", GroupList(mask));
    // Fails only for a sensor count above the limit, and then *out is still untouched, unlike
    // after the size check at the end.
    if (!AppendGroups(w, record, mask))
        return false;
    *out = Finish(head, w);
    return out->size() <= kMaxText;
}

// The op decides which struct request is cast to, so the two must match; nothing here can detect a
// mismatch. A null request or an unknown op returns false before *out is written.
bool EncodeSD(const RequestHead& head, int op, const void* request, std::string* out)
{
    if (!request)
        return false;
    // A placeholder, replaced by Start in every case that goes on to Finish, so that all of them
    // share the ending below the switch.
    Writer w("");
    switch (op) {
    case SD_TEXT_DIRLIST: {
        const auto* r = static_cast<const SDDirReq*>(request);
        w = Start(head, "MSG_SD_DIRLIST_REQ");
        w.Text("PATH", FieldText(r->path)).Number("START", r->start).Number("COUNT", r->count);
        break;
    }
    case SD_TEXT_FILELIST: {
        const auto* r = static_cast<const SDFileReq*>(request);
        w = Start(head, "MSG_SD_FILELIST_REQ");
        w.Text("PATH", FieldText(r->path)).Text("STARTTIME", FieldText(r->startTime));
        w.Number("MINUTES", r->minutes).Number("START", r->start).Number("COUNT", r->count);
        break;
    }
    case SD_TEXT_PLAY: {
        const auto* r = static_cast<const SDPlayReq*>(request);
        w = Start(head, "MSG_GET_REC_VIDEO_REQ");
        // The tags are opened and closed through Raw so that the client's fields nest in
        // QMX_REMOTE and the file and speed in QMX_REC.
        w.Raw("<QMX_REMOTE>\r\n").Text("PUC_ID", FieldText(r->clientId)).Text("PROTO", FieldText(r->proto));
        w.Text("MODE", FieldText(r->mode)).Raw("</QMX_REMOTE>\r\n<QMX_REC>\r\n");
        w.Text("FILE", FieldText(r->file)).Number("SPEED", r->speed).Raw("</QMX_REC>\r\n");
        break;
    }
    case SD_TEXT_SPEED:
    // Speed and position requests share one struct and differ only in the message type and in the
    // name of the element that carries value.
    case SD_TEXT_POS: {
        const auto* r = static_cast<const SDPlayCtrlReq*>(request);
        w = Start(head, op == SD_TEXT_SPEED ? "MSG_SET_REC_VIDEO_SPD_REQ" : "MSG_SET_REC_VIDEO_POS_REQ");
        w.Text("PUC_ID", FieldText(r->clientId)).Text("FILE", FieldText(r->file));
        w.Number(op == SD_TEXT_SPEED ? "SPEED" : "POS", r->value);
        break;
    }
    case SD_LAN_DOWN: {
        // This request exists only in the direct form, so it is refused for a head that would make
        // Finish wrap it.
        if (!head.lan)
            return false;
        const auto* r = static_cast<const SDDownReq*>(request);
        w = Start(head, "MSG_DOWN_REC_VIDEO_REQ");
        w.Text("PUC_ID", FieldText(r->clientId)).Text("FILE", FieldText(r->file));
        break;
    }
    default:
        return false;
    }
    *out = Finish(head, w);
    return out->size() <= kMaxText;
}

// ---- reading ----------------------------------------------------------------

namespace {

// The elements of one Message, read by name from its top level.
class Reader {
public:
    // Must succeed before any other method is used. It enters Message, notes the type from the
    // header and steps back out, so that later lookups run among the direct children of Message.
    DecodeError Load(std::string_view text)
    {
        // Closing NULs, such as a frame's last byte, are not part of the XML and are dropped
        // before parsing.
        while (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        if (text.empty() || text.size() > kMaxText || !m_xml.SetDoc(text.data(), text.size()))
            return DecodeError::NotXml;
        if (!m_xml.FindElem("Message") || !m_xml.IntoElem())
            return DecodeError::NotXml;
        if (!Find("QMX_HEADER") || !m_xml.IntoElem() || !m_xml.FindElem("MessageType"))
            return DecodeError::MissingElement;
        m_type = m_xml.GetData();
        m_xml.OutOfElem();
        return DecodeError::None;
    }
    const std::string& Type() const { return m_type; }

    // Starts again from the first sibling each time, so elements may come in any order and the
    // first of several with the same name is found. It also sets the position that Children works
    // from.
    bool Find(const char* name)
    {
        m_xml.ResetMainPos();
        return m_xml.FindElem(name);
    }
    bool Has(const char* name) { return Find(name); }
    // A required text that must fit max bytes.
    DecodeError Text(const char* name, std::size_t max, std::string* out)
    {
        if (!Find(name))
            return DecodeError::MissingElement;
        *out = m_xml.GetData();
        return out->size() > max ? DecodeError::TextTooLong : DecodeError::None;
    }
    template <std::size_t N>
    DecodeError Field(const char* name, char (&field)[N])
    {
        // One byte is kept for the closing NUL: a 16-byte field takes at most 15 bytes. A longer
        // text is an error and is not cut to fit.
        std::string s;
        if (DecodeError e = Text(name, N - 1, &s); e != DecodeError::None)
            return e;
        SetFieldText(field, s);
        return DecodeError::None;
    }
    // Both limits are inclusive. A missing element and a text that is not a number in range give
    // different errors, and *out is for use only after None.
    DecodeError Number(const char* name, long long min, long long max, long long* out)
    {
        if (!Find(name))
            return DecodeError::MissingElement;
        return ParseDecimal(m_xml.GetData(), min, max, out) ? DecodeError::None : DecodeError::BadNumber;
    }
    // The texts of every child named name of the element just found.
    bool Children(const char* name, std::vector<std::string>* out, std::size_t limit)
    {
        if (!m_xml.IntoElem())
            return false;
        while (m_xml.FindElem(name)) {
            // One empty entry beyond the limit marks an overflow without reading the rest. With a
            // limit of 2 and five children the result has three entries, so callers test for a
            // size above limit.
            if (out->size() == limit) {
                out->push_back({});
                break;
            }
            out->push_back(m_xml.GetData());
        }
        m_xml.OutOfElem();
        return true;
    }
    // The texts of every top-level element named name.
    std::vector<std::string> All(const char* name, std::size_t limit)
    {
        std::vector<std::string> v;
        m_xml.ResetMainPos();
        // Reads at most limit + 1 elements, which is enough for the caller to see that there are
        // too many while bounding the work on a long message.
        while (v.size() <= limit && m_xml.FindElem(name))
            v.push_back(m_xml.GetData());
        return v;
    }
    // Into a child element (QMX_REMOTE), and back.
    bool Into(const char* name) { return Find(name) && m_xml.IntoElem(); }
    void Out() { m_xml.OutOfElem(); }

private:
    CMarkup m_xml;
    std::string m_type;
};

// Evaluates expr once and returns its error from the enclosing function, so it fits only functions
// that return DecodeError. The do/while form makes it a single statement, usable under an if
// without braces.
#define LOCAL_TRY(expr)                                                                                           \
    do {                                                                                                          \
        if (DecodeError e_ = (expr); e_ != DecodeError::None)                                                     \
            return e_;                                                                                            \
    } while (0)

// Packed fields cannot be written through a pointer; read into a local first.
#define LOCAL_U(reader, name, lvalue, max)                                                                        \
    do {                                                                                                          \
        long long v_ = 0;                                                                                         \
        LOCAL_TRY((reader).Number(name, 0, max, &v_));                                                            \
        (lvalue) = static_cast<std::uint32_t>(v_);                                                                \
    } while (0)

// Loads the text and requires an exact message type. Text that cannot be read keeps its own error
// and is not reported as WrongType.
DecodeError Expect(Reader& r, std::string_view text, const char* type)
{
    LOCAL_TRY(r.Load(text));
    return r.Type() == type ? DecodeError::None : DecodeError::WrongType;
}

bool IsDottedIpv4(const std::string& s)
{
    in_addr a{};
    return s.size() <= 15 && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Reads the fields common to replies. The id may stand under either of two names, and the second
// is tried only when the first is absent: an overlong QMX_PUA_ID is an error even if PUA_ID would
// fit. On failure *head may be partly filled.
DecodeError HeadOf(Reader& r, ReplyHead* head)
{
    head->type = r.Type();
    std::string id;
    DecodeError e = r.Text("QMX_PUA_ID", 63, &id);
    if (e == DecodeError::MissingElement)
        e = r.Text("PUA_ID", 63, &id);
    LOCAL_TRY(e);
    head->devId = id;
    return r.Number("ErrorCode", -2147483648ll, 2147483647ll, &head->errorCode);
}

// For replies whose struct has no place for the error code. ErrorCode must still be present and
// numeric, because HeadOf reads it.
template <std::size_t N>
DecodeError DeviceIdInto(Reader& r, char (&field)[N])
{
    ReplyHead h;
    LOCAL_TRY(HeadOf(r, &h));
    SetFieldText(field, h.devId);
    return DecodeError::None;
}

// Requires exactly count ITEM elements and checks every name before copying any, so a failure
// leaves entries unchanged. A short array is not an error: with count 10 and capacity 4, four
// names are stored. Null entries only validates the list.
DecodeError Items(Reader& r, std::uint32_t count, SDListEntry* entries, std::size_t capacity)
{
    const std::vector<std::string> items = r.All("ITEM", count);
    if (items.size() != count)
        return DecodeError::BadLength;
    for (const std::string& s : items)
        if (s.size() > sizeof(SDListEntry::name) - 1)
            return DecodeError::TextTooLong;
    if (entries)
        for (std::size_t i = 0; i < items.size() && i < capacity; ++i)
            SetFieldText(entries[i].name, items[i]);
    return DecodeError::None;
}

} // namespace

bool IsProbe(std::string_view text)
{
    Reader r;
    return r.Load(text) == DecodeError::None && r.Type() == "MSG_LAN_PROBE_REQ";
}

// Fills a local Announcement and moves it to *out at the end, so an error leaves the caller's
// value as it was. A goodbye needs only the device id and address; the remaining fields keep their
// initial values.
DecodeError DecodeAnnouncement(std::string_view text, Announcement* out)
{
    Reader r;
    LOCAL_TRY(r.Load(text));
    Announcement a;
    if (r.Type() == "MSG_LAN_GOODBYE") {
        a.goodbye = true;
    } else if (r.Type() != "MSG_LAN_ANNOUNCE") {
        return DecodeError::WrongType;
    }
    LanDevInfo& d = a.info;
    LOCAL_TRY(r.Field("PUA_ID", d.devId));
    std::string ip;
    LOCAL_TRY(r.Text("IP", 15, &ip));
    if (!IsDottedIpv4(ip))
        return DecodeError::BadNumber;
    SetFieldText(d.ip, ip);
    if (!a.goodbye) {
        LOCAL_U(r, "PUA_TYPE", d.type, 0xFFFFFFFFll);
        LOCAL_TRY(r.Field("PUA_SN", d.serial));
        LOCAL_TRY(r.Field("MAC", d.mac));
        LOCAL_TRY(r.Field("LOCATE", d.location));
        LOCAL_TRY(r.Field("SYSVER", d.sysVersion));
        LOCAL_TRY(r.Field("APPVER", d.appVersion));
        long long port = 0;
        // Starting at 1 refuses port 0, and the upper limit makes the narrowing to 16 bits
        // lossless.
        LOCAL_TRY(r.Number("VPORT", 1, 65535, &port));
        d.videoPort = static_cast<std::uint16_t>(port);
        LOCAL_TRY(r.Number("CPORT", 1, 65535, &port));
        a.controlPort = static_cast<std::uint16_t>(port);
        LOCAL_U(r, "STATE", d.state, 0xFFFFFFFFll);
        LOCAL_U(r, "STATE2", d.state2, 0xFFFFFFFFll);
        if (!r.Find("CHNS"))
            return DecodeError::MissingElement;
        std::vector<std::string> names;
        // The result can be ignored: if the element cannot be entered, names stays empty and the
        // device is reported with no channels.
        r.Children("CHN", &names, kMaxLanChannels);
        if (names.size() > static_cast<std::size_t>(kMaxLanChannels))
            return DecodeError::TooManyChannels;
        for (const std::string& n : names) {
            if (n.size() > sizeof(LanChannelEntry::name) - 1)
                return DecodeError::TextTooLong;
            LanChannelEntry e{};
            SetFieldText(e.name, n);
            a.channels.push_back(e);
        }
        d.chnCount = static_cast<std::uint8_t>(a.channels.size());
    }
    *out = std::move(a);
    return DecodeError::None;
}

// Accepts any message type and leaves it in out->type for the caller to judge. It fills *out
// directly, so after an error its content may be incomplete.
DecodeError DecodeReplyHead(std::string_view text, ReplyHead* out)
{
    Reader r;
    LOCAL_TRY(r.Load(text));
    return HeadOf(r, out);
}

// Merges the groups of a reply into an existing record, which must hold valid data on entry
// because groups not in the reply keep their values. The device's error code is not tested here;
// it is handed back through headOut, which may be null. Record, mask and head change only on
// success.
DecodeError DecodeParamReply(std::string_view text, DevParamRecord* record, ParamMask* mask, ReplyHead* headOut)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_PUA_GET_PARAM_RESP"));
    ReplyHead head;
    LOCAL_TRY(HeadOf(r, &head));
    if (head.devId.size() > sizeof(record->replyDeviceId) - 1)
        return DecodeError::TextTooLong;
    std::string groups;
    LOCAL_TRY(r.Text("GROUPS", 200, &groups));
    ParamMask m{};
    std::size_t i = 0;
    while (i < groups.size()) {
        // The minimum turns "not found" into the end of the text. For "1,4" the first pass reads
        // "1" and moves i to 2; the second finds no comma, reads "4" up to position 3 and ends the
        // loop with i at 4.
        const std::size_t comma = std::min(groups.find(',', i), groups.size());
        long long g = 0;
        // The upper bound keeps g a valid index into the flags. A repeated number just sets the
        // same flag again.
        if (!ParseDecimal(groups.substr(i, comma - i), 0, kParamGroupCount - 1, &g))
            return DecodeError::BadNumber;
        m.flags[g] = 1;
        i = comma + 1;
    }
    // Decode into a scratch copy so that a bad group leaves the output untouched.
    auto scratch = std::make_unique<DevParamRecord>();
    std::memcpy(scratch.get(), record, sizeof(DevParamRecord));
    auto* bytes = reinterpret_cast<std::uint8_t*>(scratch.get());
    for (int g = 0; g < kParamGroupCount; ++g) {
        if (!m.flags[g] || GroupRanges(g).empty())
            continue;
        std::string hex;
        const std::string name = "G" + std::to_string(g);
        LOCAL_TRY(r.Text(name.c_str(), kMaxText, &hex));
        if (g == PARAM_RF) {
            RfHeader h{};
            // Ensures a whole header is there before it is decoded. The count inside must then
            // pass its limit before it is used for the expected length and for filling the sensor
            // table.
            if (hex.size() < 2 * sizeof h)
                return DecodeError::BadLength;
            if (!FromHex(std::string_view(hex).substr(0, 2 * sizeof h), reinterpret_cast<std::uint8_t*>(&h), sizeof h))
                return DecodeError::BadHex;
            if (h.count > kMaxRfSensors)
                return DecodeError::TooManySensors;
            if (hex.size() != 2 * GroupByteCount(PARAM_RF, h.count))
                return DecodeError::BadLength;
            // Clears the old table first, so that going from five sensors to two does not leave
            // three stale entries behind.
            std::memset(scratch->sensors, 0, sizeof scratch->sensors);
            if (!FromHex(std::string_view(hex).substr(2 * sizeof h), reinterpret_cast<std::uint8_t*>(scratch->sensors),
                         h.count * sizeof(RfSensorEntry)))
                return DecodeError::BadHex;
            // Replaces whatever table value was received: the marker when there are sensors,
            // otherwise 0.
            h.table = h.count > 0 ? kRfTableMarker : 0;
            scratch->rf = h;
            continue;
        }
        if (hex.size() != 2 * GroupByteCount(g))
            return DecodeError::BadLength;
        std::size_t at = 0;
        // Takes the ranges in the order AppendGroups wrote them, with no separators between them.
        // Ranges of 4 and 2 bytes are read at hex positions 0 and 8.
        for (const ByteRange& range : GroupRanges(g)) {
            if (!FromHex(std::string_view(hex).substr(at, 2 * range.size), bytes + range.offset, range.size))
                return DecodeError::BadHex;
            at += 2 * range.size;
        }
    }
    SetFieldText(scratch->replyDeviceId, head.devId);
    std::memcpy(record, scratch.get(), sizeof(DevParamRecord));
    *mask = m;
    if (headOut)
        *headOut = head;
    return DecodeError::None;
}

// The header's entries member is the caller's own array, which must live as long as the list is
// used. Count is the number the message holds, even when capacity is smaller or entries is null,
// so loops over entries must also respect capacity.
DecodeError DecodeDirList(std::string_view text, SDDirList* out, SDListEntry* entries, std::size_t capacity)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_SD_DIRLIST_RESP"));
    SDDirList h{};
    LOCAL_TRY(DeviceIdInto(r, h.devId));
    LOCAL_TRY(r.Field("PATH", h.path));
    LOCAL_U(r, "KIND", h.kind, 0xFFFFFFFFll);
    // The limit also bounds how many ITEM texts are gathered in memory.
    LOCAL_U(r, "COUNT", h.count, 65535);
    LOCAL_U(r, "NEXT", h.next, 0xFFFFFFFFll);
    LOCAL_TRY(Items(r, h.count, entries, capacity));
    h.entries = entries;
    *out = h;
    return DecodeError::None;
}

DecodeError DecodeFileList(std::string_view text, SDFileList* out, SDListEntry* entries, std::size_t capacity)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_SD_FILELIST_RESP"));
    SDFileList h{};
    LOCAL_TRY(DeviceIdInto(r, h.devId));
    LOCAL_U(r, "COUNT", h.count, 65535);
    LOCAL_U(r, "NEXT", h.next, 0xFFFFFFFFll);
    LOCAL_TRY(Items(r, h.count, entries, capacity));
    h.entries = entries;
    *out = h;
    return DecodeError::None;
}

// Uses HeadOf directly because the error code is the result here. The unsigned cast keeps its
// bits, so -1 becomes 4294967295.
DecodeError DecodePlayResp(std::string_view text, SDPlayResp* out)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_GET_REC_VIDEO_RESP"));
    SDPlayResp p{};
    ReplyHead h;
    LOCAL_TRY(HeadOf(r, &h));
    SetFieldText(p.devId, h.devId);
    p.status = static_cast<std::uint32_t>(h.errorCode);
    *out = p;
    return DecodeError::None;
}

DecodeError DecodeSpeedResp(std::string_view text, SDPlaySpeedResp* out)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_SET_REC_VIDEO_SPD_RESP"));
    SDPlaySpeedResp p{};
    LOCAL_TRY(DeviceIdInto(r, p.devId));
    *out = p;
    return DecodeError::None;
}

// Like the other reply decoders, it fills a zeroed local struct and copies it out last, so *out is
// unchanged after an error.
DecodeError DecodePosResp(std::string_view text, SDPlayPosResp* out)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_SET_REC_VIDEO_POS_RESP"));
    SDPlayPosResp p{};
    LOCAL_TRY(DeviceIdInto(r, p.devId));
    LOCAL_U(r, "POS", p.position, 0xFFFFFFFFll);
    *out = p;
    return DecodeError::None;
}

DecodeError DecodeDownResp(std::string_view text, SDDownResp* out)
{
    Reader r;
    LOCAL_TRY(Expect(r, text, "MSG_DOWN_REC_VIDEO_RESP"));
    SDDownResp p{};
    LOCAL_TRY(DeviceIdInto(r, p.devId));
    LOCAL_U(r, "FILELEN", p.fileLength, 0xFFFFFFFFll);
    *out = p;
    return DecodeError::None;
}

} // namespace local
