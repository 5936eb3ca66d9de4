/*
 * Builds a fixed station listing and reads a two-level item model back as plain strings, so tests
 * can compare whole groups with string lists. The stations come from one builder, and the readers
 * go through QAbstractItemModel alone, so they work on a source model and on a proxy alike.
 * ModelCheck watches a model for one scope and turns the tester's warnings into a test failure
 * when the scope ends. The test class brings up the application and its theme before each test
 * body.
 */
#pragma once
// The listing, model check and look-up helpers shared by the stations tests.

#include "core/station.h"
#include "tests/support/gui_app.h"
#include "tests/support/printers.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QColor>
#include <QMap>
#include <QModelIndex>
#include <memory>
#include <optional>

namespace stations_test {

// Counts left out stay nullopt, which is not the same as zero: in listing(), *IBERIA* has 14 users
// of at most 50, *DX-NET has 3 and no maximum, and EA1AAA has neither.
inline core::Station st(const char* call, const char* desc, int node, const char* status,
                        std::optional<int> users = std::nullopt,
                        std::optional<int> max_users = std::nullopt, const char* ip = "10.0.0.1") {
    core::Station s;
    s.callsign = QString::fromUtf8(call);
    s.description = QString::fromUtf8(desc);
    s.node = node;
    s.ip = QString::fromLatin1(ip);
    s.status = QString::fromLatin1(status);
    s.users = users;
    s.max_users = max_users;
    return s;
}

// Twelve stations of every kind, in listing order.
inline QList<core::Station> listing() {
    // The order is neither alphabetical nor by group, so a view that sorts or groups can be told
    // from the raw list.
    return {
        st("*IBERIA*", "Iberian link", 112233, "ON", 14, 50),
        st("EA1AAA", "Oviedo", 1234, "ON"),
        st("EA4RCM-R", "Madrid 145.600", 400101, "ON"),
        st("*DX-NET", "DX chat", 998877, "BUSY", 3),
        st("CT1ABC-R", "Lisboa", 9, "UNKNOWN"),
        st("EA2LNK-L", "Bilbao link", 300100, "ON"),
        st("N0CALL", "Test station", 123456, "ON"),
        st("F5XYZ-R", "Paris nord", 400303, "BUSY"),
        st("ON4BE-L", "Bruxelles", 300200, "ON"),
        st("EA3CCC", "Barcelona", 77, "BUSY"),
        st("G4ABC", "London", 100, "UNKNOWN"),
        st("EA4ABC-r", "Lower-case r: a user", 555, "ON"),
    };
}

inline QStringList headers() {
    return {"Callsign", "Description", "Users", "Status", "Node", "\u2605"};
}

inline QString label(const QString& key) {
    static const QMap<QString, QString> names = {{"favorite", "Favorites"},
                                                 {"conference", "Conferences"},
                                                 {"repeater", "Repeaters"},
                                                 {"link", "Links"},
                                                 {"user", "Users"}};
    // A key without an entry comes back unchanged.
    return names.value(key, key);
}

// Fails the test on anything QAbstractItemModelTester reports.
class ModelCheck {
  public:
    explicit ModelCheck(QAbstractItemModel* m) {
        // The message handler is a plain function, so its list is static and shared. Clearing it
        // drops what an earlier check left, and it also means that only one check may be alive at
        // a time.
        messages().clear();
        previous_ = qInstallMessageHandler(&ModelCheck::handler);
        // The tester already examines the model in its constructor, so the handler has to be
        // installed before this.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            m, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck() {
        // The tester goes before the handler does, so its last reports are still collected.
        tester_.reset();
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    }

  private:
    static QStringList& messages() {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
        if (type != QtDebugMsg && ctx.category && QByteArray(ctx.category) == "qt.modeltest")
            messages().append(text);
    }
    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

// Every row announcement and data change of a model, as short texts.

inline QStringList top_texts(const QAbstractItemModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, 0).data().toString();
    return out;
}

inline QStringList calls_of(const QAbstractItemModel& m, int group_row) {
    QStringList out;
    const QModelIndex g = m.index(group_row, 0);
    // group_row must exist: an invalid index stands for the root, and the loop would then list the
    // top-level rows.
    for (int r = 0; r < m.rowCount(g); ++r) out << m.index(r, 0, g).data().toString();
    return out;
}

// The row of `call` under the top-level row whose label starts with `group`.
inline QModelIndex find(const QAbstractItemModel& m, const QString& group, const QString& call,
                        int column = 0) {
    for (int g = 0; g < m.rowCount(); ++g) {
        const QModelIndex gi = m.index(g, 0);
        if (!gi.data().toString().startsWith(group)) continue;
        for (int r = 0; r < m.rowCount(gi); ++r) {
            // The call is matched in column 0; column only picks which cell of that row is
            // returned.
            if (m.index(r, 0, gi).data().toString() == call) return m.index(r, column, gi);
        }
    }
    return {};
}

inline QString fg(const QModelIndex& i) {
    // A cell without a colour of its own gives an empty string, otherwise the name has the form
    // #rrggbb.
    const QVariant v = i.data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QColor>().name() : QString();
}

class StationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QApplication& app = support::gui_app();
        // The application outlives the single test, so the theme is applied for the first one
        // only.
        static bool themed = false;
        if (!themed) ui::theme::apply_theme(app);
        themed = true;
    }
};

}  // namespace stations_test
