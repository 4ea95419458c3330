// Requests the client sends on a signalling server connection. Device keys give
// the device id (text before the last colon) and the channel (after it).
#pragma once

class CP2PClientStack;
struct To_P2P_Server;

bool SendTcpCntReq(To_P2P_Server* server, const char* key);
bool SendGetPuaReq(To_P2P_Server* server, const char* key);
bool SendGetVPortReq(To_P2P_Server* server, const char* key);
bool SendStopVideoReq(To_P2P_Server* server, const char* key, int stream);

// Logs out of every server that is logged in; stops the receive thread of the others.
// Returns the last send result.
bool PUCLogout(CP2PClientStack* stack);

// Sends a text the caller prepared, unchanged, on the connection of the device's record.
bool SendXmlToDevice(const char* xml, const char* key, CP2PClientStack* stack);
