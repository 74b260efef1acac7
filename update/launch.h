#pragma once

void OnCreated();
void WorkerThreadEntry();
