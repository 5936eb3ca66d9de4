/*
 * Shows two clock faces, one in local time and one in UTC, and keeps them running while they can
 * be seen. Each tick reads the time source once per face and hands that face a moment, a zone text
 * and a weekday name to display. Show and hide events and the enclosing dock's visibility signal
 * start and stop the timer. A language change goes through retranslate(), which ends in a tick.
 */
#include "ui/panels/clock_panel.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdlib>

#include "ui/theme/palette.h"
#include "ui/widgets/seven_segment.h"

namespace ui {

namespace {

QString color_sheet(const char* token) {
    return QStringLiteral("color: %1;").arg(QLatin1String(token));
}

// The first family of a CSS-like list such as "'DejaVu Sans Mono', monospace".
QString first_family(const char* list) {
    QString first = QString::fromLatin1(list).section(QLatin1Char(','), 0, 0).trimmed();
    // Only the opening quote is tested and the last character goes with it, so a quoted name must
    // be closed before the comma: 'DejaVu Sans Mono' loses both its quotes.
    if (first.size() >= 2 &&
        (first.front() == QLatin1Char('\'') || first.front() == QLatin1Char('"')))
        first = first.mid(1, first.size() - 2);
    return first;
}

}  // namespace

// One time zone's face: name and zone in a header row, the time, the date below.
class ClockFace : public QWidget {
  public:
    // The on colour is used both in a style sheet and as a QColor, so it must be written in a form
    // both accept, such as #rrggbb.
    ClockFace(const char* on, const char* off, QWidget* parent)
        : QWidget(parent),
          name_(new QLabel(this)),
          zone_(new QLabel(this)),
          display_(new SevenSegmentDisplay(QStringLiteral("--:--:--"), this)),
          date_(new QLabel(this)) {
        QFont name_font = name_->font();
        name_font.setWeight(QFont::Bold);
        name_font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        name_->setFont(name_font);
        name_->setStyleSheet(color_sheet(on));
        name_->setTextFormat(Qt::PlainText);

        zone_->setObjectName(QStringLiteral("hint"));
        zone_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        zone_->setTextFormat(Qt::PlainText);

        display_->set_colors(QColor(on), QColor(off), QColor(theme::SEG_BG));

        QFont date_font(first_family(theme::MONO));
        date_font.setPointSize(10);
        date_->setFont(date_font);
        date_->setStyleSheet(color_sheet(theme::TEXT_DIM));
        date_->setAlignment(Qt::AlignCenter);
        date_->setTextFormat(Qt::PlainText);
        date_->setObjectName(QStringLiteral("clock_date"));

        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 0, 0);
        header->addWidget(name_);
        // The zone label takes all the spare width, so its right-aligned text sits at the far
        // edge.
        header->addWidget(zone_, 1);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(4);
        layout->addLayout(header);
        layout->addWidget(display_, 1);
        layout->addWidget(date_);
    }

    void set_name(const QString& name) { name_->setText(name); }

    void set_time(const QDateTime& moment, const QString& zone, const QString& day_name) {
        display_->set_text(moment.toString(QStringLiteral("HH:mm:ss")));
        zone_->setText(zone);
        date_->setText(moment.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("  ") +
                       day_name);
    }

  private:
    QLabel* name_;
    QLabel* zone_;
    SevenSegmentDisplay* display_;
    QLabel* date_;
};

ClockPanel::ClockPanel(QWidget* parent) : ClockPanel(Source{}, parent) {}

ClockPanel::ClockPanel(Source source, QWidget* parent)
    : Panel(OBJECT_NAME, parent),
      source_(std::move(source)),
      local_(new ClockFace(theme::SEG_ON, theme::SEG_OFF, this)),
      utc_(new ClockFace(theme::SEG_UTC_ON, theme::SEG_UTC_OFF, this)) {
    local_->setObjectName(QStringLiteral("clock_local"));
    utc_->setObjectName(QStringLiteral("clock_utc"));

    auto* rule = new QFrame(this);
    rule->setFixedHeight(1);
    rule->setStyleSheet(
        QStringLiteral("background-color: %1; border: none;").arg(QLatin1String(theme::BORDER)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(local_, 1);
    layout->addWidget(rule);
    layout->addWidget(utc_, 1);

    timer_.setObjectName(QStringLiteral("clock_tick"));
    // The timer is not aligned to the second, so it fires several times per second: a new second
    // shows at most about 200 ms late.
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &ClockPanel::tick);
    // Fills in the names and a first time; the timer itself waits for the panel to be shown.
    retranslate();
}

QString ClockPanel::title() const {
    return tr("Clock");
}

void ClockPanel::retranslate() {
    local_->set_name(tr("LOCAL"));
    utc_->set_name(tr("UTC"));
    // The weekday names are translated too, and a hidden panel has no running timer to refresh
    // them.
    tick();
}

QString ClockPanel::day_name(int day_of_week) {
    switch (day_of_week) {
        case 1:
            return tr("Mon");
        case 2:
            return tr("Tue");
        case 3:
            return tr("Wed");
        case 4:
            return tr("Thu");
        case 5:
            return tr("Fri");
        case 6:
            return tr("Sat");
        case 7:
            return tr("Sun");
        // QDate::dayOfWeek() gives 0 for an invalid date, which leaves the weekday blank.
        default:
            return {};
    }
}

QString ClockPanel::offset_text(const QDateTime& local) {
    if (!local.isValid()) return {};
    const int offset = local.offsetFromUtc();
    // The sign is handled apart from the digits, because whole hours alone would lose it: -1800 s
    // is 30 minutes, 0 h 30, and must read "-00:30". Likewise -12600 s gives 210 minutes and
    // "-03:30".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime ClockPanel::local_now() const {
    const QDateTime instant = source_.now ? source_.now() : QDateTime::currentDateTime();
    // The conversion keeps the instant and changes only how it reads, so the source may answer in
    // any zone.
    if (source_.zone && source_.zone->isValid()) return instant.toTimeZone(*source_.zone);
    return instant.toLocalTime();
}

QDateTime ClockPanel::utc_now() const {
    return (source_.now ? source_.now() : QDateTime::currentDateTimeUtc()).toUTC();
}

void ClockPanel::tick() {
    // Two separate readings: each face gets its own moment and its own date.
    const QDateTime local = local_now();
    const QDateTime utc = utc_now();
    local_->set_time(local, offset_text(local), day_name(local.date().dayOfWeek()));
    utc_->set_time(utc, QStringLiteral("Z"), day_name(utc.date().dayOfWeek()));
}

void ClockPanel::watch_dock() {
    QDockWidget* dock = nullptr;
    // Searched again at every show, since the panel can be placed in a dock, or moved to another,
    // after it was built.
    for (QWidget* w = parentWidget(); w && !dock; w = w->parentWidget())
        dock = qobject_cast<QDockWidget*>(w);
    // The same dock keeps its one connection and its last reported state; connecting at each show
    // would pile up duplicates.
    if (dock == watched_dock_) return;
    if (watched_dock_) disconnect(watched_dock_, nullptr, this, nullptr);
    watched_dock_ = dock;
    // Taken as visible until the new dock reports otherwise. Without a dock it stays true, and
    // isVisible() alone decides.
    dock_visible_ = true;
    if (dock) {
        connect(dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
            dock_visible_ = visible;
            update_timer();
        });
    }
}

void ClockPanel::update_timer() {
    const bool seen = isVisible() && dock_visible_;
    if (seen && !timer_.isActive()) {
        // Brings the faces up to date at once; otherwise the time of the last tick would stand
        // until the first timeout.
        tick();
        timer_.start();
    } else if (!seen) {
        timer_.stop();
    }
}

void ClockPanel::showEvent(QShowEvent* event) {
    // The dock reports its own visibility after its children have been shown.
    watch_dock();
    update_timer();
    Panel::showEvent(event);
}

void ClockPanel::hideEvent(QHideEvent* event) {
    // Stopped directly, not through update_timer(): minimising the window also sends a hide event,
    // while isVisible() stays true.
    timer_.stop();
    Panel::hideEvent(event);
}

}  // namespace ui
