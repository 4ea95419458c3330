// A control's state lives with its widget, not with the window object in front of
// it: a program object may take the window over later (DDX_Control, SubclassDlgItem)
// and the template's object is then deleted. The widget owns the control and the
// sink that carries its notifications to the parent.
#pragma once

#include <memory>

#include <QWidget>

#include "platform/ui/controls/control_sink.h"

namespace ui {

class IControlHost {
public:
    virtual ~IControlHost() = default;
    ControlInput* HostedControl() const { return m_control.get(); }
    ControlSink* HostedSink() const { return m_sink.get(); }
    void Adopt(std::unique_ptr<ControlInput> control) { m_control = std::move(control); }
    void AdoptSink(std::unique_ptr<ControlSink> sink) { m_sink = std::move(sink); }

private:
    std::unique_ptr<ControlInput> m_control;
    std::unique_ptr<ControlSink> m_sink;
};

// The control of a widget made by the layer, or null.
template <class T>
T* ControlOf(const QWidget* widget)
{
    auto* host = dynamic_cast<const IControlHost*>(widget);
    return host == nullptr ? nullptr : dynamic_cast<T*>(host->HostedControl());
}

}  // namespace ui
