// Prints every format, mode and frame rate that the connected camera offers. Linked once with
// each camera driver: camera-modes (a real camera) and camera-modes-sim (the simulated one).
#include "camera/camera.h"

int main() {
    return listCameraModes();
}
