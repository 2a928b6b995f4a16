#pragma once
// A bevel drawn as one sunken line along its bottom edge, the only shape the
// window needs.

#include <QWidget>

class TBevel : public QWidget {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
