#include "host_window.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

HostWindow::HostWindow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The platform's close keys (⌘W; Ctrl+W and Ctrl+F4 elsewhere) do what
    // the close button does: hide to the menu bar once signed in.
    new QShortcut(QKeySequence::Close, this, this, [this] { close(); });
}

void HostWindow::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    layout()->addWidget(content_);
}

void HostWindow::closeEvent(QCloseEvent* event) {
    if (preventClose_) {
        event->ignore();
        emit closeRequested();
        return;
    }
    event->accept();
    emit closed();
}

void HostWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    emit moved();
}

void HostWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

void HostWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        emit focusChanged(isActiveWindow());
}
