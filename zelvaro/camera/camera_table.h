// Cameras as library callbacks see them: a never-reused 32-bit id per camera in
// one locked table, handed to libraries as their context instead of the
// camera's address. A callback resolves the id and holds the camera while it
// runs; a camera leaving the table waits until no callback holds it, and a
// callback for an id that has left finds nothing.
//
// Threads: any; one mutex guards the table and the hold counts.
#pragma once

#include <cstdint>

class CCamera;

class CCameraTable {
public:
    static std::uint32_t Add(CCamera* camera);
    // Takes the id out; returns once no other thread holds the camera.
    static void Remove(std::uint32_t id);

    static void* ContextOf(std::uint32_t id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }

    // The camera of a callback's context while this object lives; null when the
    // context names no camera (any more).
    class Hold {
    public:
        explicit Hold(void* context);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        CCamera* get() const { return m_camera; }
        explicit operator bool() const { return m_camera != nullptr; }
        CCamera* operator->() const { return m_camera; }

    private:
        std::uint32_t m_id = 0;
        CCamera* m_camera = nullptr;
    };
};
