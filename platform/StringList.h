// Sorted string list: being written.
#pragma once
