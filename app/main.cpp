// varnholt: captures a GenDC camera, prints every container it sends, shows its first displayable
// image and prints statistics every 100 requests until ENTER is pressed.
#include "app/Application.h"

int main(int argc, char** argv) { return runApplication(argc, argv); }
