// The replies a fresh simulated server gives, shaped like a real account: devices
// whose servers are on loopback, states, alarms, a small alarm file, services and
// groups.
#include "sim/account/account_server.h"

namespace sim {

// Builds a new map on each call and returns it by value, keyed by request command code, so a
// caller may change its copy without affecting the next one.
std::map<std::uint8_t, std::string> AccountServer::DefaultBodies()
{
    std::map<std::uint8_t, std::string> b;
    // The three devices differ in shape: DEV0001 has plain text in Locat, DEV0002 has a name and
    // four channel names as child elements, and DEV0003 leaves out Made, Avail, Alarm, Msg and
    // Used. Type 659464 is 0xA1008, which ControlCamera::IsFourChannel counts as four-channel.
    b[7] =
        "<DevsInfo>"
        "<DevInfo><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Locat>Front door</Locat><Made>2024-01-05</Made>"
        "<Avail>1</Avail><Type>1002</Type><Alarm>0</Alarm>"
        "<Serlist>p2p@127.0.0.2:7100,tran@127.0.0.3:7200,</Serlist><Group>1</Group><Msg>0</Msg><Used>1</Used></DevInfo>"
        "<DevInfo><DevId>DEV0002</DevId><DevSn>SN0002</DevSn>"
        "<Locat><m>Garage</m><c0>Gate</c0><c1>Drive</c1><c2>Yard</c2><c3>Back</c3></Locat>"
        "<Made>2023-11-20</Made><Avail>1</Avail><Type>659464</Type><Alarm>1</Alarm>"
        "<Serlist>p2p@127.0.0.2:7100,tran@127.0.0.3:7201,</Serlist><Group>2</Group><Msg>3</Msg><Used>1</Used></DevInfo>"
        "<DevInfo><DevId>DEV0003</DevId><DevSn>SN0003</DevSn><Locat>Shop &amp; office</Locat>"
        "<Type>1002</Type><Serlist>p2p@127.0.0.2:7100,</Serlist><Group>1</Group></DevInfo>"
        "</DevsInfo>";
    b[8] =
        "<DevState><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Last>2026-12-18 22:10:05</Last><Online>1</Online>"
        "<Mode>1073741825</Mode><HVer>HW2.1</HVer><SVer>V3.4.7</SVer><Ip>127.0.0.4</Ip><Web>80</Web>"
        "<Rtsp>554</Rtsp><Ctrl>7000</Ctrl><Are1>1</Are1><Are2>0</Are2><Are3>1</Are3><Are4>0</Are4>"
        "<AllowPolice>1</AllowPolice></DevState>";
    // The first two alarms share device, time, WType and area and differ in FType alone (16 and
    // 32), so the time does not identify a record.
    b[9] =
        "<Msgs>"
        "<Msg><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:00:00</Time><WType>1</WType>"
        "<FType>16</FType><AreaName>Hall</AreaName><Recycle>0</Recycle></Msg>"
        "<Msg><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:00:00</Time><WType>1</WType>"
        "<FType>32</FType><AreaName>Hall</AreaName><Recycle>0</Recycle></Msg>"
        "<Msg><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Time>2026-12-18 21:30:12</Time><WType>2</WType>"
        "<FType>16</FType><AreaName>Yard</AreaName><Recycle>1</Recycle></Msg>"
        "</Msgs>";
    // A small picture-like file with every byte value, NULs included.
    std::string file = "\xFF\xD8\xFF\xE0";
    // 7 is odd, so i * 7 % 256 runs through all 256 values before it repeats; i = 37 gives 259 %
    // 256 = 3. The whole file is 4 + 1000 + 2 = 1006 bytes.
    for (int i = 0; i < 1000; ++i) file.push_back(static_cast<char>(i * 7 % 256));
    file += "\xFF\xD9";
    b[10] = file;
    b[11] =
        "<Binds>"
        "<Bind><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Tid>41</Tid><Target>13800000000</Target><Type>1</Type><State>1</State></Bind>"
        "<Bind><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Tid>42</Tid><Target>internal</Target><Type>110</Type><State>1</State></Bind>"
        "<Bind><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Tid>43</Tid><Target>owner@example.org</Target><Type>3</Type><State>0</State></Bind>"
        "</Binds>";
    b[12] = "<Bind><Result>0</Result></Bind>";
    b[13] = "<Bind><Result>0</Result></Bind>";
    b[19] = "<Userdev><Result>0</Result></Userdev>";
    // DEV0003 is absent here though body 7 lists it, and DEV0002 is offline.
    b[22] =
        "<Devs>"
        "<Dev><DevId>DEV0001</DevId><DevSn>SN0001</DevSn><Online>1</Online><CanUse>1</CanUse></Dev>"
        "<Dev><DevId>DEV0002</DevId><DevSn>SN0002</DevSn><Online>0</Online><CanUse>1</CanUse></Dev>"
        "</Devs>";
    // The ids match the Group values in body 7: DEV0001 and DEV0003 are in 1, DEV0002 is in 2.
    // Change both together.
    b[26] =
        "<DevGroups>"
        "<Group><Id>1</Id><Name>Home</Name></Group>"
        "<Group><Id>2</Id><Name>Garage</Name></Group>"
        "</DevGroups>";
    b[46] = "<Msgs><Result>0</Result></Msgs>";
    return b;
}

} // namespace sim
