import { Outlet } from "@tanstack/react-router";

export function SetupLayout() {
  return (
    <div className="h-screen grow overflow-hidden flex p-4">
      <Outlet />
    </div>
  );
}
