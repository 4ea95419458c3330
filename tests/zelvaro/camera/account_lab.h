// The account path of the camera tests: Ruviru as the viewer starts it in
// account mode, the signalling simulator on loopback with its device model,
// the notify routing of the main window, and account cameras made from the
// account record. Used inside a namespace the test made (Ruviru's NAT probe
// and port mapping stay in it).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ruviru/ruviru.h"
#include "sim/signal_server.h"
#include "tirvane/wanapi.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/main/wan_param_resp.h"

namespace camtest {

// What the main window does with Ruviru's notifies on the account path: the
// parameter replies go to the camera of their device id. The Device_Get texts
// are kept as they came.
struct AccountRoute {
    std::mutex m;
    std::map<std::string, CCamera*> cameras;
    std::vector<std::string> gets;
    HWND main = nullptr;

    CCamera* Find(const char* id)
    {
        std::lock_guard<std::mutex> hold(m);
        auto it = cameras.find(id ? id : "");
        return it == cameras.end() ? nullptr : it->second;
    }
    std::vector<std::string> Gets()
    {
        std::lock_guard<std::mutex> hold(m);
        return gets;
    }
    static void OnNotify(const char* text, int code, int success, void* cookie)
    {
        auto* r = static_cast<AccountRoute*>(cookie);
        const CameraLookup find = [r](const char* id) { return r->Find(id); };
        if (code == 5) {
            {
                std::lock_guard<std::mutex> hold(r->m);
                r->gets.emplace_back(text ? text : "");
            }
            OnWanGetParamResp(text, success, find, r->main);
        } else if (code == 6) {
            OnWanSetParamResp(text, success, find);
        }
    }
};

class AccountLab {
public:
    ~AccountLab() { Stop(); }

    // The simulator, then Ruviru logged in to it with the main window's routing.
    bool Start(HWND mainWindow)
    {
        if (!signal.Start("127.0.0.1", 0))
            return false;
        route.main = mainWindow;
        KavexRuviru_SetP2pParameter("PUC-CAMLAB", &AccountRoute::OnNotify, &route);
        S_P2P_INIT_PARAM p{};
        std::snprintf(p.serverHost, sizeof p.serverHost, "127.0.0.1");
        p.serverPort = signal.Port();
        m_started = KavexRuviru_InitP2p(p) == 1;
        return m_started;
    }

    // Ruviru's threads stop before the cameras they reach go.
    void Stop()
    {
        if (m_started)
            KavexRuviru_LogoutServer();
        m_started = false;
        signal.Stop();
        {
            std::lock_guard<std::mutex> hold(route.m);
            route.cameras.clear();
        }
        cameras.clear();
    }

    // An account camera of the device behind the simulator (filled in first: its
    // id and type are set here); its relay is relayHost:relayPort; channel names
    // as the account's device list gives them.
    template <class Camera>
    Camera* AddCamera(sim::SimDevice d, const std::string& id, std::uint32_t type, HWND owner, int relayPort,
                      const std::string& location = "", const char* relayHost = "127.0.0.5",
                      const std::vector<std::string>& channels = {})
    {
        d.id = id;
        d.type = static_cast<int>(type);
        d.gip = d.lip = "127.0.0.1";
        signal.AddDevice(d);
        auto camera = std::make_unique<Camera>();
        camera->SetOwner(owner);
        ST_DEV_INFO_T info{};
        std::snprintf(info.DevId, sizeof info.DevId, "%s", id.c_str());
        std::snprintf(info.DevSn, sizeof info.DevSn, "SN-%s", id.c_str());
        std::snprintf(info.Locat, sizeof info.Locat, "%s", location.c_str());
        info.Type = static_cast<int>(type);
        std::snprintf(info.P2PSvr, sizeof info.P2PSvr, "127.0.0.1");
        info.P2PPort = static_cast<unsigned short>(signal.Port());
        std::snprintf(info.RelaySvr, sizeof info.RelaySvr, "%s", relayHost);
        info.RelayPort = static_cast<unsigned short>(relayPort);
        for (std::size_t i = 0; i < channels.size() && i < 4; ++i)
            std::snprintf(info.ChnName[i], sizeof info.ChnName[i], "%s", channels[i].c_str());
        camera->InitFromWanInfo(&info);
        EXPECT_FALSE(camera->IsLan());
        Camera* raw = camera.get();
        {
            std::lock_guard<std::mutex> hold(route.m);
            route.cameras[id] = raw;
        }
        cameras.push_back(std::move(camera));
        return raw;
    }

    // Inner requests of this type the simulator got from the client.
    int Requests(const std::string& type) const
    {
        int n = 0;
        for (const sim::SignalFrame& f : signal.Frames())
            n += f.fromClient && f.InnerType() == type;
        return n;
    }

    sim::SignalServer signal;
    AccountRoute route;
    std::vector<std::unique_ptr<CCamera>> cameras;

private:
    bool m_started = false;
};

} // namespace camtest
