#pragma once

#include <QWidget>

/// The one main window. While closing is prevented, the close button and the
/// platform's close keys only report a close request.
class HostWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HostWindow(QWidget* parent = nullptr);

    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    [[nodiscard]] bool preventClose() const { return preventClose_; }
    void setContent(QWidget* content);

  signals:
    void moved();
    void resized();
    void closeRequested();
    /// A close went through: the app ends once its writes have landed.
    void closed();
    void focusChanged(bool focused);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool preventClose_ = false;
    QWidget* content_ = nullptr;
};
