// parlonet-lab: runs the simulated network parties by hand, for trying the client
// against something that answers without touching the real network.

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "usage: parlonet-lab <party> [options]\n";
    return 1;
}
