#pragma once

#include <QWidget>

namespace state {
class Container;
}
class MiGate;

/// The root view: fixes the locale to Korean, loads Qt's own Korean texts
/// for built-in controls, and shows the gate as its only page.
class MiDesktopApp : public QWidget {
    Q_OBJECT
  public:
    explicit MiDesktopApp(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] MiGate* gate() const { return gate_; }

  private:
    MiGate* gate_;
};
