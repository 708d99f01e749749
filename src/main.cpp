// mailweb: the web application through which members manage their mailing
// lists and their mail forwarding.
#include "controllers/app.h"
#include "platform/startup.h"

int main(int argc, char** argv) { return platform::Main(argc, argv, controllers::RegisterApp); }
