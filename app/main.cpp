// Live background removal: the statistical model and the running average side by side.
#include "app/app.h"
#include "app/stages.h"

int main() {
    installStopSignals();
    startUp(windowDisplay, recordVideo);
    warmUp(windowDisplay);
    createModel(frame, bgMethod);
    runLoop(windowDisplay, recordVideo);
    shutDown(recordVideo);
    return 0;
}
