// The IP address control: four fields of 0-255 with dots between; dotted text in and
// out, a blank control reads "0.0.0.0". A '.' or a full field moves to the next field.
#pragma once

#include <array>
#include <string>

#include <QWidget>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"
#include "platform/ui/controls/ip_address_text.h"

class QLineEdit;

namespace ui {

class IpAddressControl : public ControlInput {
public:
    QWidget* CreateWidget(DWORD style, QWidget* parent);
    QWidget* Widget() const { return m_widget; }
    void SetSink(ControlSink* sink) { m_sink = sink; }
    ControlSink* Sink() const { return m_sink; }

    void SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3);
    void SetAddress(DWORD address);
    int GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const;  // fields not blank
    int GetAddress(DWORD& address) const;
    void ClearAddress();
    BOOL IsBlank() const;
    // Dotted text; a text that is no address leaves the control blank.
    void SetText(const char* text);
    std::string GetText() const;

    LRESULT DefaultInput(UINT message, WPARAM wParam, LPARAM lParam) override;
    QLineEdit* Field(int i) const { return m_fields[static_cast<size_t>(i)]; }

private:
    IpFields Read() const;
    void Write(const IpFields& f);

    QWidget* m_widget = nullptr;
    std::array<QLineEdit*, 4> m_fields{};
    ControlSink* m_sink = nullptr;
};

}  // namespace ui
