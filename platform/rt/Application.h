#pragma once
// The application object: the session company (its integer tag), the title of message boxes,
// pending-message processing and the standard error display.
#include <QString>
#include <exception>

namespace morvik {

class Application {
public:
    // The session company code. Written by the company selector, read everywhere else.
    static int Tag();
    static void SetTag(int tag);

    static QString Title();
    static void SetTitle(const QString& title);

    // Lets pending window messages run so that a change is painted at once.
    static void ProcessMessages();

    // The standard error display: shows any error through the Dialogs service, except EAbort.
    static void ShowException(const std::exception& error);
    // Runs f, showing whatever it raises; returns false when it raised.
    template <class F> static bool Guard(F&& f) {
        try {
            f();
            return true;
        } catch (const std::exception& e) {
            ShowException(e);
            return false;
        }
    }

    // An informative message box with the application's title.
    static void MessageBox(const QString& text);
};

// Shows the hourglass for a scope and restores the default cursor on every way out.
class HourglassCursor {
public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;

private:
    bool m_active;
};

} // namespace morvik
