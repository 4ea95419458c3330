// PeldorService: keeps Peldor running in its own process so that the NAT
// check engine and the local NAT query service are there for every viewer.
//
// Threads: the module runs on the main thread; SIGTERM and SIGINT are blocked
// in every thread and taken by the main thread's wait.
#pragma once

#include <string>

class CPeldorServiceModule {
public:
    static constexpr const char* kServiceName = "PeldorService";
    static constexpr const char* kAppId = "{7C9EE385-FF3E-43E3-9EF1-85013607A785}";
    static constexpr const char* kDescription = "视频客户端穿透用NAT信息检测服务V1.1";

    // The program's result; registration switches end the program after their work.
    int WinMain(int argc, char** argv);

    // Registration: as a service (installed, automatic start, the description)
    // or not (any service registration is removed first, as the service module does).
    int RegisterAppId(bool service);
    int UnregisterServer();

    bool PreMessageLoop();
    void RunMessageLoop();
    void PostMessageLoop();

    bool IsService() const { return m_service; }

private:
    void LogEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string ExecutablePath() const;

    bool m_service = false;
};
