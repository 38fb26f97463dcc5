/* The cheapest program there is: the floor for start-up cost. */
int main(void)
{
    return 0;
}
