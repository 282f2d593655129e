#pragma once
// The busy registry: parts of the program that are still working on their
// own (a running timer, an open connection) say so here, so that an
// unattended run knows when nothing is left to do.

namespace vcl {

// Marks `who` as busy or idle again; marking twice counts once.
void BeginBusy(const void* who);
void EndBusy(const void* who);
// True while anything is marked busy (on any thread).
bool AnythingBusy();

}  // namespace vcl
