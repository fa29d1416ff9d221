// vmtr-config: the configurator window.
#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/simulator.h"
#include "ui/forms.h"

int main(int argc, char** argv) {
    // --simulator: COM1 is a simulated device in this process, for trying
    // the configurator without one.
    std::unique_ptr<vmtr::DeviceSimulator> simulator;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--simulator")) {
            simulator = std::make_unique<vmtr::DeviceSimulator>();
            ::setenv("VMTR_COM1", simulator->Path().c_str(), 1);
            std::fprintf(stderr, "vmtr-config: COM1 is a simulated device on %s\n", simulator->Path().c_str());
        }

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    vmtr::TForm2 form2;
    vmtr::TForm1 form1(form2);
    form1.show();
    return app.exec();
}
