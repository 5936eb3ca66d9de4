#pragma once
// What the logbook tests share: scripted answers for modal dialogs and boxes,
// scripted file dialogs, and logbook rows.

#include "app/logbook_db.h"
#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/panels/logbook_panel.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>

namespace logbook_test {

// Answers every modal widget that comes up: with the next scripted step, or
// else by its escape button (a box) or Cancel (a dialog). Steps run from the
// event loop, outside the watch timer, so a step may itself open a nested box.
// A modal still open two seconds after its answer is closed as a failure.
class Modals {
  public:
    using Step = std::function<void(QWidget*)>;
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    Modals() {
        // The timer needs the application's thread.
        support::gui_app();
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }

    void then(Step step) { steps_.push_back(std::move(step)); }
    // The next box is answered with this button.
    void press(QMessageBox::StandardButton button) {
        then([button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            ASSERT_NE(box->button(button), nullptr);
            box->button(button)->click();
        });
    }
    bool all_used() const { return steps_.empty(); }

    QList<Box> boxes;
    // Class names of the modal widgets seen, in order.
    QStringList seen;

  private:
    void tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_) return;
        last_ = w;
        seen.append(QString::fromLatin1(w->metaObject()->className()));
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box) boxes.append({box->icon(), box->windowTitle(), box->text()});
        Step step;
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        } else {
            step = [](QWidget* m) {
                if (auto* b = qobject_cast<QMessageBox*>(m); b && b->escapeButton())
                    b->escapeButton()->click();
                else if (auto* d = qobject_cast<QDialog*>(m))
                    d->reject();
            };
        }
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [guard, step] {
            if (guard) step(guard);
        });
        // A step whose assertion failed leaves its modal open, and the exec()
        // behind it would never return: close it and say so.
        const QString name = seen.last();
        QTimer::singleShot(STUCK_AFTER_MS, w, [guard, name] {
            if (!guard || !guard->isVisible()) return;
            ADD_FAILURE() << "modal " << name.toStdString() << " still open after its answer";
            if (auto* d = qobject_cast<QDialog*>(guard.data()))
                d->done(0);
            else
                guard->close();
        });
    }

    static constexpr int STUCK_AFTER_MS = 2000;

    QTimer timer_;
    QPointer<QWidget> last_;
    std::deque<Step> steps_;
};

// The panel's file dialogs, answered from lists; every question is recorded.
struct Chooser {
    struct Ask {
        QString kind;  // "save" or "open"
        QString caption;
        QString dir;
        QString filter;
    };
    QStringList saves;
    QStringList opens;
    QList<Ask> asked;

    ui::FileChooser make() {
        return {
            .save = [this](QWidget*, const QString& c, const QString& d,
                           const QString& f) { return answer("save", c, d, f, saves); },
            .open = [this](QWidget*, const QString& c, const QString& d,
                           const QString& f) { return answer("open", c, d, f, opens); },
        };
    }

  private:
    QString answer(const char* kind, const QString& c, const QString& d, const QString& f,
                   QStringList& from) {
        asked.append({QString::fromLatin1(kind), c, d, f});
        return from.isEmpty() ? QString() : from.takeFirst();
    }
};

inline app::LogbookRow row(const QString& call, const QString& band = QStringLiteral("2m"),
                           const QString& date = QStringLiteral("2024-05-01"),
                           const QString& comment = QString()) {
    app::LogbookRow r = app::fit_row(QStringList{});
    r[0] = date;
    r[1] = QStringLiteral("10:15");
    r[2] = call;
    r[3] = band;
    r[4] = QStringLiteral("FM");
    r[5] = QStringLiteral("59");
    r[6] = QStringLiteral("57");
    r[12] = comment;
    return r;
}

inline QList<app::LogbookRow> stored(const QString& path) {
    return app::LogbookDb(path).rows();
}

inline QStringList calls(const QList<app::LogbookRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r[2]);
    return out;
}

}  // namespace logbook_test
