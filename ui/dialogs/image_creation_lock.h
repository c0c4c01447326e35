// The one process-wide lock of image creation on the PC. The image builder mounts every image it makes
// as a volume of the process-wide mount table and keeps one handle for the image being mounted, so
// whoever builds images (the online image thread of a burn, the image creation dialog's worker) holds
// this lock from the first Create to the last CloseAll.
//
// The lock has no owning thread: the image dialog takes it on the GUI thread (so that a refusal is
// immediate) and its worker gives it back. It is a leaf: nothing else is taken while it is waited for.
#pragma once

class ImageCreationLock {
public:
    // Takes the lock when it is free; false at once when somebody holds it.
    static bool TryAcquire();
    // Waits until the lock is free and takes it.
    static void Acquire();
    static void Release();
};

// Holds the lock for a scope (taken by Acquire, or adopted after a successful TryAcquire).
class ImageCreationGuard {
public:
    enum Adopt { kAdopt };
    ImageCreationGuard() { ImageCreationLock::Acquire(); }
    explicit ImageCreationGuard(Adopt) {}
    ~ImageCreationGuard() { ImageCreationLock::Release(); }
    ImageCreationGuard(const ImageCreationGuard&) = delete;
    ImageCreationGuard& operator=(const ImageCreationGuard&) = delete;
};
