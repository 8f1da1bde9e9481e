#include "component/probe/mailbox_batch.h"
