/* A loadable library without any plug-in entry point. */
int hostrigTestNothingHere(void)
{
    return 42;
}
