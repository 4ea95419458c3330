// The dispatcher of messages that arrive on a signalling server connection. Runs
// on that connection's receive thread; every handler and notify call runs there.
#pragma once

class CP2PClientStack;
struct To_P2P_Server;

// xml is terminated; false when the message took the error path or its handler failed.
bool OnRecvP2PMessage(To_P2P_Server* record, const char* xml, CP2PClientStack* stack);
