/* A library with the VST2 entry symbol and nothing behind it. */
void* VSTPluginMain(void* callback)
{
    (void)callback;
    return 0;
}
